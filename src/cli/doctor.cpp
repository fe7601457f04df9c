#include "base/files.hpp"
#include "sys/process.hpp"
#include "cli/commands.hpp"
#include "config/config.hpp"

namespace aw {

std::unique_ptr<Command> newDoctorCommand(appOptions& opts) {
  auto cmd = std::make_unique<Command>("doctor", "Validate local acmewright configuration");
  cmd->example = "  acmewright doctor";
  cmd->args = ArgRule::none();
  cmd->run = [&opts](const std::vector<std::string>&, CommandIO& io) -> Result<void> {
    TRY_ASSIGN(auto cfg, loadConfigWithJobs(opts.cfgPath));
    io.out << "config: " << opts.cfgPath << "\n";
    io.out << "state_db: " << cfg.Global.StateDB << "\n";
    TRY(pathExists(cfg.Global.StateDB));
    io.out << (lookPath(cfg.Global.LegoBin) ? "lego_bin: ok (" : "lego_bin: missing (") << cfg.Global.LegoBin
           << ")\n";
    io.out << "jobs: " << cfg.Jobs.size() << "\n";
    io.out << "events: local spool\n";
    return {};
  };
  return cmd;
}

}  // namespace aw
