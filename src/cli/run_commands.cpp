/*
 * Builds the renew and issue commands from one factory. Parsed flags land in a shared record, the
 * argument rule refuses combinations that contradict each other, and the handler turns the rest
 * into a run request. The handler relies on that rule having passed.
 */
#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "run/run_command.hpp"

namespace aw {

namespace {

// The flags of one run command.
struct RunOptions {
  bool runAll = false;
  bool force = false;  // renew only
  bool dryRun = false;
  std::string stagingServer;
};

}  // namespace

// The word picks the summary and the action picks the force flag, so callers must pass a matching
// pair, such as "renew" with Renew.
std::unique_ptr<Command> newRunCommand(const std::string& word, LegoAction action, AppOptions& opts) {
  auto cmd = std::make_unique<Command>(word + " <job>", word == "renew" ? "Renew one configured certificate job"
                                                                        : "Issue certificates for one configured job");
  cmd->example = fmt::format("  acmewright {0} web\n  acmewright {0} --all", word);
  if (action == LegoAction::Renew) cmd->example += "\n  acmewright renew --force web";
  cmd->example += fmt::format("\n  acmewright {} --dry-run web", word);
  // Shared ownership keeps the flags alive for the rule and the handler after this function
  // returns.
  auto ro = std::make_shared<RunOptions>();
  cmd->flag("all", ro->runAll, "run all enabled jobs");
  if (action == LegoAction::Renew) cmd->flag("force", ro->force, "renew now whatever the renewal threshold says");
  cmd->flag("dry-run", ro->dryRun,
            "obtain a certificate from the staging server in a temporary lego directory and keep nothing");
  cmd->option("staging-server", ro->stagingServer, "the ACME directory of a dry run (default: staging_server)");
  cmd->args = ArgRule::custom([ro](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (ro->runAll) {
      if (!args.empty()) return fail("use either a job argument or --all, not both");
      // A forced renewal of every job at once would spend the CA's limits on all of them.
      if (ro->force) return fail("--force renews one job: name it instead of --all");
      if (ro->dryRun) return fail("--dry-run tries one job: name it instead of --all");
    } else if (args.size() != 1) {
      return fail("expected exactly one job argument or --all");
    } else if (trim(args[0]).empty()) {
      // Refused before anything is loaded.
      return fail("missing job argument or --all");
    }
    // A blank value counts as not given, so it passes even without a dry run.
    if (!trim(ro->stagingServer).empty() && !ro->dryRun) return fail("--staging-server needs --dry-run");
    return {};
  });
  cmd->run = withSession(opts, Needs::Jobs, [ro, action](Session& s, const Args& args, CommandIo& io) -> Result<void> {
    // For issue, force has no flag and stays false.
    RunRequest request{action, std::nullopt, RunFlags{.force = ro->force}};
    if (ro->dryRun) request.dryRun = DryRunRequest{trim(ro->stagingServer)};
    // The rule has ensured exactly one argument here; with --all the reference stays empty.
    if (!ro->runAll) request.jobRef = args.at(0);
    return executeRunCommand(request, {s.cfg, std::move(s.db), s.jobs}, {io.out, io.err});
  });
  return cmd;
}

}  // namespace aw
