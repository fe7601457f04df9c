#include "base/json.hpp"
#include "cli/commands.hpp"
#include "cli/session.hpp"
#include "cli/job_ref.hpp"
#include "cli/job_views.hpp"

namespace aw {

std::unique_ptr<Command> newStatusCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("status [job]", "Show latest local job result");
  cmd->example =
      "  acmewright status\n"
      "  acmewright status example-dns\n"
      "  acmewright status --json";
  cmd->args = ArgRule::atMost(1);
  auto asJSON = std::make_shared<bool>(false);
  cmd->flag("json", *asJSON, "print JSON");
  cmd->run = [&opts, asJSON](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    auto cfg = loadConfigWithJobs(opts.cfgPath);
    if (!cfg) return failWrap(std::move(cfg).error(), "config load failed");
    std::string filter;
    if (!args.empty()) {
      TRY_ASSIGN(auto job, resolveJobRefForCommand(cfg->db, args[0]));
      filter = job.name;
    }
    auto views = buildJobViews(filter, *cfg);
    if (!views) return failWrap(std::move(views).error(), "status failed");
    if (*asJSON) return writeJson(io.out, jobViewsToJson(*views));
    printJobViews(io.out, *views);
    return {};
  };
  return cmd;
}

}  // namespace aw
