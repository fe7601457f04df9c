#include "cli/history.hpp"

#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "store/errors.hpp"
#include "store/job_ref.hpp"
#include "store/runs.hpp"

namespace aw {

namespace {

constexpr std::string_view kHistoryHeader = "RUN_ID\tJOB\tACTION\tSTATUS\tFINISHED\tDURATION\tERROR\tOUTCOME\n";

void addRunRow(TableWriter& tw, const JobState& r) {
  tw.row({std::to_string(r.runId), r.jobName, legoActionName(r.action), r.success ? "success" : "failed",
          formatZonedTimeSeconds(r.finishedAt), std::to_string(r.durationSeconds) + "s", r.error,
          r.outcome ? runOutcomeName(*r.outcome) : std::string_view()});
}

}  // namespace

void printJobHistory(std::ostream& out, const std::vector<JobState>& runs) {
  TableWriter tw(out);
  tw.write(kHistoryHeader);
  for (const auto& r : runs) addRunRow(tw, r);
  tw.flush();
}

namespace {

// Prints the runs `forEachJobRun` reads, one at a time, as the run table or as
// a JSON array (null when there is no database file); nothing is printed when
// a run cannot be read.
Result<void> printHistory(std::ostream& out, StateDb& db, const std::string& ref, int64_t limit, bool json) {
  if (json) {
    JsonArrayText runs;
    TRY_ASSIGN(bool exists, forEachJobRun(db, ref, limit, [&runs](const JobState& r) -> Result<void> {
                 runs.add(jobStateToJson(r));
                 return {};
               }));
    if (!exists) return writeJson(out, nullptr);
    runs.writeTo(out);
    return {};
  }
  TableWriter tw(out);
  tw.write(kHistoryHeader);
  TRY(forEachJobRun(db, ref, limit, [&tw](const JobState& r) -> Result<void> {
    addRunRow(tw, r);
    return {};
  }));
  tw.flush();
  return {};
}

std::unique_ptr<Command> newHistoryShowCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("show <run-id>", "Show one job run by numeric run ID");
  cmd->example =
      "  acmewright history show 42\n"
      "  acmewright history show 42 --json";
  cmd->args = ArgRule::exactly(1);
  auto asJson = addJsonFlag(*cmd);
  cmd->run = withSession(opts, [asJson](Session& s, const Args& args, CommandIo& io) -> Result<void> {
    auto id = parseInt64(args[0]);
    if (!id || *id <= 0) return fail("invalid run ID {}", quote(args[0]));
    auto run = readJobRunById(s.db, *id);
    if (!run)
      return fail(notFoundAs(std::move(run).error(), ErrJobNotFound, fmt::format("run {} not found", *id),
                             "history show failed"));
    return printRecord(io, *asJson, *run, jobStateToJson, printJobHistory);
  });
  return cmd;
}

}  // namespace

std::unique_ptr<Command> newHistoryCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("history [job]", "Show local job run history");
  cmd->example =
      "  acmewright history\n"
      "  acmewright history example-dns --limit 50\n"
      "  acmewright history --json";
  cmd->args = ArgRule::atMost(1);
  auto asJson = addJsonFlag(*cmd);
  auto limit = std::make_shared<int64_t>(20);
  cmd->option("limit", *limit, "maximum runs to show");
  cmd->run = withSession(opts, [asJson, limit](Session& s, const Args& args, CommandIo& io) -> Result<void> {
    std::string ref;
    if (!args.empty()) {
      TRY_ASSIGN(auto job, resolveJobRefForCommand(s.db, args[0]));
      ref = job.name;
    }
    if (auto r = printHistory(io.out, s.db, ref, *limit, *asJson); !r)
      return failWrap(std::move(r).error(), "history failed");
    return {};
  });
  cmd->add(newHistoryShowCommand(opts));
  return cmd;
}

}  // namespace aw
