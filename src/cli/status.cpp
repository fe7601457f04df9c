#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "cli/job_views.hpp"
#include "store/job_ref.hpp"

namespace aw {

std::unique_ptr<Command> newStatusCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("status [job]", "Show latest local job result");
  cmd->example =
      "  acmewright status\n"
      "  acmewright status example-dns\n"
      "  acmewright status --json";
  cmd->args = ArgRule::atMost(1);
  auto asJson = addJsonFlag(*cmd);
  // One job needs neither the whole job list nor every job's latest run; the
  // store is still opened up front, so that a database that cannot be opened
  // reads as for every command that loads the jobs.
  cmd->run = withSession(opts, Needs::JobStore, [asJson](Session& s, const Args& args, CommandIo& io) -> Result<void> {
    if (args.empty()) {
      if (auto r = printStoredJobs(io.out, s.db, *asJson); !r) return failWrap(std::move(r).error(), "status failed");
      return {};
    }
    TRY_ASSIGN(auto job, resolveJobRefForCommand(s.db, args[0]));
    auto view = buildJobView(s.db, job);
    if (!view) return failWrap(std::move(view).error(), "status failed");
    // Even one job prints as a listing: `status --json` is an array either way.
    return printListing(io, *asJson, std::vector<JobView>{*view}, jobViewToJson, printJobViews);
  });
  return cmd;
}

}  // namespace aw
