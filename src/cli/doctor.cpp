#include <sys/stat.h>
#include <unistd.h>

#include "base/env.hpp"
#include "base/files.hpp"
#include "cli/commands.hpp"
#include "cli/config.hpp"

namespace aw {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Looks `program` up like a shell would: a path with "/" names the file,
// a bare name is searched in PATH.
bool findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return isExecutableFile(program);
  std::string path = getenv("PATH", "");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (isExecutableFile(joinPath(dir.empty() ? "." : dir, program))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::unique_ptr<Command> newDoctorCommand(appOptions& opts) {
  auto cmd = std::make_unique<Command>("doctor", "Validate local acmewright configuration");
  cmd->example = "  acmewright doctor";
  cmd->args = ArgRule::none();
  cmd->run = [&opts](const std::vector<std::string>&, CommandIO& io) -> Result<void> {
    TRY_ASSIGN(auto cfg, loadConfigWithJobs(opts.cfgPath));
    io.out << "config: " << opts.cfgPath << "\n";
    io.out << "state_db: " << cfg.Global.StateDB << "\n";
    TRY(pathExists(cfg.Global.StateDB));
    io.out << (findProgram(cfg.Global.LegoBin) ? "lego_bin: ok (" : "lego_bin: missing (") << cfg.Global.LegoBin
           << ")\n";
    io.out << "jobs: " << cfg.Jobs.size() << "\n";
    io.out << "events: local spool\n";
    return {};
  };
  return cmd;
}

}  // namespace aw
