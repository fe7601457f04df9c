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
  auto asJson = std::make_shared<bool>(false);
  cmd->flag("json", *asJson, "print JSON");
  cmd->run = [&opts, asJson](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    // One job needs neither the whole job list nor every job's latest run.
    auto session = args.empty() ? loadSessionWithJobStore(opts.cfgPath) : loadSession(opts.cfgPath);
    if (!session) return failWrap(std::move(session).error(), "config load failed");
    if (args.empty()) {
      auto r = *asJson ? writeJobViewsJson(io.out, session->db) : printJobTable(io.out, session->db);
      if (!r) return failWrap(std::move(r).error(), "status failed");
      return {};
    }
    TRY_ASSIGN(auto job, resolveJobRefForCommand(session->db, args[0]));
    auto view = buildJobView(session->db, job);
    if (!view) return failWrap(std::move(view).error(), "status failed");
    if (*asJson) return writeJson(io.out, jobViewsToJson({*view}));
    printJobViews(io.out, {*view});
    return {};
  };
  return cmd;
}

}  // namespace aw
