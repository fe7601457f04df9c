/*
 * Builds the `history` command with its `show` and `prune` subcommands, and renders stored runs as
 * a table or as JSON. The listing resolves an optional job argument to the stored job name, then
 * reads runs through a callback that turns each into a row or an array element. Flag values live
 * behind pointers shared with the handlers, because a handler runs after the function that built
 * its command has returned.
 */
#include "cli/history.hpp"

#include <algorithm>
#include <chrono>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "cli/retention.hpp"
#include "store/errors.hpp"
#include "store/job_ref.hpp"
#include "store/runs.hpp"

namespace aw {

namespace {

// The column order must match the cells built in `addRunRow`; a new column needs an edit in both
// places.
constexpr std::string_view kHistoryHeader = "RUN_ID\tJOB\tACTION\tSTATUS\tFINISHED\tDURATION\tERROR\tOUTCOME\n";

// A run without an outcome gets an empty last cell, so each row keeps the eight columns of the
// header. A duration of 75 is shown as `75s`.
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
  // Whether the database exists is ignored here, so without one the table is just its header,
  // while the JSON form prints null. A failed read returns before the flush below.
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
    // `0` and `-5` parse as numbers but are refused like `abc`, before the database is asked.
    if (!id || *id <= 0) return fail("invalid run ID {}", quote(args[0]));
    auto run = readJobRunById(s.db, *id);
    if (!run)
      return fail(notFoundAs(std::move(run).error(), ErrJobNotFound, fmt::format("run {} not found", *id),
                             "history show failed"));
    return printRecord(io, *asJson, *run, jobStateToJson, printJobHistory);
  });
  return cmd;
}

// `history prune`: the runs older than --older-than days (else
// history_retention_days), batch by batch, each job's latest run and latest
// success kept.
std::unique_ptr<Command> newHistoryPruneCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("prune", "Delete job runs older than the history retention");
  cmd->example =
      "  acmewright history prune --yes\n"
      "  acmewright history prune --older-than 30 --yes";
  cmd->args = ArgRule::none();
  auto olderThan = std::make_shared<int64_t>(0);
  cmd->option("older-than", *olderThan,
              "delete runs that ended more than this many days ago (default: history_retention_days)");
  // The handler is stored inside the command it asks about, so it holds a plain pointer rather
  // than ownership. Returning `cmd` moves the owner, not the object, and the pointer stays valid.
  const Command* self = cmd.get();
  cmd->run = refuseWithoutYes(
      *cmd,
      withSession(opts,
                  [olderThan, self](Session& s, const Args&, CommandIo& io) -> Result<void> {
                    int64_t days = s.cfg.global.historyRetentionDays.value_or(kDefaultHistoryRetentionDays);
                    // `olderThan` starts at 0, so its value alone cannot tell a given flag from an
                    // absent one. `--older-than 0` prunes with the present moment as cutoff,
                    // whereas a configured 0 keeps every run.
                    if (self->changed("older-than")) {
                      if (*olderThan < 0) return fail("invalid --older-than {}: must be non-negative", *olderThan);
                      // The cap bounds the day count before it becomes a duration; a huge one
                      // would overflow the subtraction below.
                      days = std::min(*olderThan, kMaxRenewDays);
                    } else if (days == 0) {
                      io.out << "history_retention_days is 0: every run is kept\n";
                      return {};
                    }
                    // The clock's own tick may differ from that of `SysTime`, hence the cast. With
                    // `days` at 30 the cutoff passed on is now minus 720 hours.
                    auto now = std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now());
                    auto pruned = pruneRuns(s.db, now - std::chrono::days(days), kWholePruneBudget);
                    if (!pruned) return failWrap(std::move(pruned).error(), "history prune failed");
                    io.out << fmt::format("deleted {} run(s)\n", pruned->removed);
                    return {};
                  }),
      "prune");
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
    // Stays empty when no job is named, which asks for the runs of all jobs.
    std::string ref;
    if (!args.empty()) {
      // Resolving first lets an ID or alias select the job, and makes an unknown one an error
      // instead of an empty listing.
      TRY_ASSIGN(auto job, resolveJobRefForCommand(s.db, args[0]));
      ref = job.name;
    }
    if (auto r = printHistory(io.out, s.db, ref, *limit, *asJson); !r)
      return failWrap(std::move(r).error(), "history failed");
    return {};
  });
  cmd->add(newHistoryShowCommand(opts));
  cmd->add(newHistoryPruneCommand(opts));
  return cmd;
}

}  // namespace aw
