#include "base/files.hpp"
#include "sys/process.hpp"
#include "cli/commands.hpp"
#include "cli/session.hpp"

namespace aw {

std::unique_ptr<Command> newDoctorCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("doctor", "Validate local acmewright configuration");
  cmd->example = "  acmewright doctor";
  cmd->args = ArgRule::none();
  cmd->run = [&opts](const std::vector<std::string>&, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(auto session, loadConfigWithJobs(opts.cfgPath));
    const AppConfig& cfg = session.cfg;
    io.out << "config: " << opts.cfgPath << "\n";
    io.out << "state_db: " << cfg.global.stateDb << "\n";
    TRY(pathExists(cfg.global.stateDb));
    io.out << (lookPath(cfg.global.legoBin) ? "lego_bin: ok (" : "lego_bin: missing (") << cfg.global.legoBin
           << ")\n";
    io.out << "jobs: " << cfg.jobs.size() << "\n";
    io.out << "events: local spool\n";
    return {};
  };
  return cmd;
}

}  // namespace aw
