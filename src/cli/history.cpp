#include "cli/history.hpp"

#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/session.hpp"
#include "cli/job_ref.hpp"
#include "store/errors.hpp"
#include "store/runs.hpp"

namespace aw {

namespace {

constexpr std::string_view kHistoryHeader = "RUN_ID\tJOB\tACTION\tSTATUS\tFINISHED\tDURATION\tERROR\n";

void addRunRow(TableWriter& tw, const JobState& r) {
  tw.row({std::to_string(r.runId), r.jobName, r.action, r.success ? "success" : "failed",
          formatZonedTimeSeconds(r.finishedAt), std::to_string(r.durationSeconds) + "s", r.error});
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

struct HistoryOptions {
  bool json = false;
  int64_t limit = 20;
};

std::unique_ptr<Command> newHistoryShowCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("show <run-id>", "Show one job run by numeric run ID");
  cmd->example =
      "  acmewright history show 42\n"
      "  acmewright history show 42 --json";
  cmd->args = ArgRule::exactly(1);
  auto asJson = std::make_shared<bool>(false);
  cmd->flag("json", *asJson, "print JSON");
  cmd->run = [&opts, asJson](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    auto session = loadSession(opts.cfgPath);
    if (!session) return failWrap(std::move(session).error(), "config load failed");
    auto id = parseInt64(args[0]);
    if (!id || *id <= 0) return fail("invalid run ID {}", quote(args[0]));
    auto run = readJobRunById(session->db, *id);
    if (!run && run.error().is(ErrJobNotFound)) return fail("run {} not found", *id);
    if (!run) return failWrap(std::move(run).error(), "history show failed");
    if (*asJson) return writeJson(io.out, jobStateToJson(*run));
    printJobHistory(io.out, {*run});
    return {};
  };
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
  auto o = std::make_shared<HistoryOptions>();
  cmd->flag("json", o->json, "print JSON");
  cmd->option("limit", o->limit, "maximum runs to show");
  cmd->run = [&opts, o](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    auto session = loadSession(opts.cfgPath);
    if (!session) return failWrap(std::move(session).error(), "config load failed");
    std::string ref;
    if (!args.empty()) {
      TRY_ASSIGN(auto job, resolveJobRefForCommand(session->db, args[0]));
      ref = job.name;
    }
    if (auto r = printHistory(io.out, session->db, ref, o->limit, o->json); !r)
      return failWrap(std::move(r).error(), "history failed");
    return {};
  };
  cmd->add(newHistoryShowCommand(opts));
  return cmd;
}

}  // namespace aw
