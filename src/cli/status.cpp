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
    // One job needs neither the whole job list nor every job's latest run.
    auto session = args.empty() ? loadSessionWithJobStore(opts.cfgPath) : loadSession(opts.cfgPath);
    if (!session) return failWrap(std::move(session).error(), "config load failed");
    std::vector<JobView> views;
    if (!args.empty()) {
      TRY_ASSIGN(auto job, resolveJobRefForCommand(session->db, args[0]));
      auto view = buildJobView(session->db, job);
      if (!view) return failWrap(std::move(view).error(), "status failed");
      views.push_back(std::move(*view));
    } else if (*asJSON) {
      auto all = buildJobViews(session->db);
      if (!all) return failWrap(std::move(all).error(), "status failed");
      views = std::move(*all);
    } else {
      if (auto r = printJobTable(io.out, session->db); !r) return failWrap(std::move(r).error(), "status failed");
      return {};
    }
    if (*asJSON) return writeJson(io.out, jobViewsToJson(views));
    printJobViews(io.out, views);
    return {};
  };
  return cmd;
}

}  // namespace aw
