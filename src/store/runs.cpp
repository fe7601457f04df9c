#include "store/runs.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "domain/json_fields.hpp"
#include "domain/renew_policy.hpp"
#include "store/errors.hpp"
#include "store/jobs.hpp"
#include "store/state_db.hpp"

namespace aw {

namespace {

constexpr int64_t kDefaultHistoryLimit = 20;

constexpr std::string_view kRunColumns =
    "run_id, job_id, job_name, action, provider, domains_json, started_at, finished_at, duration_seconds, "
    "success, COALESCE(error, ''), COALESCE(outcome, ''), in_progress";
constexpr std::string_view kNewestFirst = "ORDER BY finished_at DESC, run_id DESC";
// A job's latest run is the one recorded last: a clock that was once far
// ahead must not keep an old run "latest" until that time comes.
constexpr std::string_view kLatestFirst = "ORDER BY run_id DESC";

std::string selectRuns(std::string_view tail) { return fmt::format("SELECT {} FROM job_runs {}", kRunColumns, tail); }

// The stored texts of a run that are computed before binding.
struct RunTexts {
  std::string domains;
  std::string startedAt;
  std::string finishedAt;
};

// Encodes the lists and times of `run` and resolves its job ID on `db`.
Result<RunTexts> prepareRun(const Database& db, JobState& run) {
  RunTexts t{encodeTextList(run.domains), "", ""};
  TRY(resolveStateJobId(db, run));
  TRY(checkTimeRange(run.startedAt.utc));
  TRY(checkTimeRange(run.finishedAt.utc));
  t.startedAt = formatZonedTime(run.startedAt);
  t.finishedAt = formatZonedTime(run.finishedAt);
  return t;
}

// The words a row stores for the closed sets of `run`: action, provider, outcome ("" when unknown).
std::tuple<std::string_view, std::string_view, std::string_view> runWords(const JobState& run) {
  return {legoActionName(run.action), providerName(run.provider),
          run.outcome ? runOutcomeName(*run.outcome) : std::string_view("")};
}

// Whether a row stands for a run that has ended or one still in progress.
enum class RunRow { Finished, InProgress };

// Inserts a row with the values of `run`, the state `row` and the process
// `owner`; returns its run ID.
Result<int64_t> insertRun(StateDb& state, JobState run, RunRow row, const RunOwner& owner = {}) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(RunTexts t, prepareRun(db, run));
  auto [action, provider, outcome] = runWords(run);
  TRY(execute(db,
              "INSERT INTO job_runs (job_id, job_name, action, provider, domains_json, started_at, finished_at, "
              "duration_seconds, success, error, outcome, in_progress, owner_pid, owner_boot_id, owner_start_ticks) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              run.jobId, run.jobName, action, provider, t.domains, t.startedAt, t.finishedAt, run.durationSeconds,
              run.success, run.error, outcome, row == RunRow::InProgress, owner.pid, owner.bootId, owner.startTicks));
  return db.lastInsertRowId();
}

}  // namespace

// An ID already set is trusted without a lookup. The lookup can succeed with 0 for a name that no
// stored job has, and the run is then stored under job ID 0, where readers find it by its recorded
// name.
Result<void> resolveStateJobId(const Database& db, JobState& run) {
  if (run.jobId != 0) return {};
  auto id = resolveJobId(db, run.jobName);
  if (!id) return failWrap(std::move(id).error(), "resolve job ID for {}", run.jobName);
  run.jobId = *id;
  return {};
}

Result<int64_t> writeJobState(StateDb& state, JobState run) {
  return insertRun(state, std::move(run), RunRow::Finished);
}

Result<int64_t> startJobRun(StateDb& state, JobState run, const RunOwner& owner) {
  if (run.startedAt.isZero())
    run.startedAt = utcTime(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  run.finishedAt = run.startedAt;
  run.durationSeconds = 0;
  run.success = false;
  // The row's state says the run is in progress; the reader shows it as the error.
  run.error.clear();
  run.outcome.reset();
  return insertRun(state, std::move(run), RunRow::InProgress, owner);
}

Result<void> finishJobRun(StateDb& state, JobState run) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(RunTexts t, prepareRun(db, run));
  auto [action, provider, outcome] = runWords(run);
  TRY(execute(db,
              "UPDATE job_runs SET job_name = ?, action = ?, provider = ?, domains_json = ?, started_at = ?, "
              "finished_at = ?, duration_seconds = ?, success = ?, error = ?, outcome = ?, job_id = ?, in_progress = 0 "
              "WHERE run_id = ?",
              run.jobName, action, provider, t.domains, t.startedAt, t.finishedAt, run.durationSeconds, run.success,
              run.error, outcome, run.jobId, run.runId));
  if (db.changes() == 0) return fail(notFound(ErrJobNotFound));
  return {};
}

Result<std::vector<JobState>> finishRunsLeftInProgress(StateDb& state, const ZonedTime& at, const std::string& error,
                                                       const std::function<Result<void>(const JobState&)>& spool,
                                                       const std::function<bool(const RunOwner&)>& gone) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  // The owner's columns follow the run's.
  constexpr int kOwner = 13;
  TRY_ASSIGN(auto st, prepare(db, fmt::format("SELECT {}, owner_pid, owner_boot_id, owner_start_ticks FROM job_runs "
                                              "WHERE in_progress = 1 ORDER BY run_id",
                                              kRunColumns)));
  std::vector<JobState> left;
  for (;;) {
    TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    Scanner row(st, true);
    TRY_ASSIGN(JobState run, scanJobState(row));
    RunOwner owner{row.i64(kOwner), row.text(kOwner + 1), row.i64(kOwner + 2)};
    if (!gone || gone(owner)) left.push_back(std::move(run));
  }
  std::string finishedAt = formatZonedTime(at);
  for (auto& run : left) {
    // The duration is unknown: the process died at some moment after the start.
    TRY(execute(db,
                "UPDATE job_runs SET finished_at = ?, duration_seconds = 0, error = ?, outcome = ?, in_progress = 0 "
                "WHERE run_id = ? AND in_progress = 1",
                finishedAt, error, runOutcomeName(RunOutcomeKind::Failed), run.runId));
    run.finishedAt = at;
    run.durationSeconds = 0;
    run.error = error;
    run.outcome = RunOutcomeKind::Failed;
    TRY(spool(run));
  }
  TRY(tx.commit());
  return left;
}

Result<std::optional<JobState>> readJobState(StateDb& state, const std::string& ref) {
  // Readers never create a missing database file.
  TRY_ASSIGN(const Database* conn, state.existing());
  if (!conn) return std::optional<JobState>{};
  const Database& db = *conn;
  TRY_ASSIGN(int64_t id, resolveJobId(db, ref));
  std::string tail = fmt::format("WHERE {} = ? {} LIMIT 1", id != 0 ? "job_id" : "job_name", kLatestFirst);
  auto st = id != 0 ? prepare(db, selectRuns(tail), id) : prepare(db, selectRuns(tail), trim(ref));
  if (!st) return fail(std::move(st).error());
  TRY_ASSIGN(bool has, st->step());
  if (!has) return std::optional<JobState>{};
  TRY_ASSIGN(JobState run, scanJobState(Scanner(*st, true)));
  return std::optional<JobState>(std::move(run));
}

namespace {

// Calls `onRow` with the latest run of every stored job that has one, in no
// particular order; the statement it gets holds a row selected with
// `columns`, which must name job_id second.
template <class OnRow>
Result<void> forEachLatestRun(const Database& db, std::string_view columns, OnRow onRow) {
  std::unordered_set<int64_t> waiting;
  TRY_ASSIGN(auto jobs, prepare(db, "SELECT id FROM jobs"));
  for (;;) {
    TRY_ASSIGN(bool has, jobs.step());
    if (!has) break;
    waiting.insert(jobs.columnInt(0));
  }
  if (waiting.empty()) return {};

  // Jobs run on timers, so the newest few runs per job normally hold every
  // job's latest run, close together at the end of the table: read them
  // latest first and stop once every job has been seen. This is the same
  // order as the per-job lookup below, so the first run seen of a job is its
  // latest.
  auto budget = static_cast<int64_t>(waiting.size()) * 4 + 64;
  TRY_ASSIGN(auto recent,
             prepare(db, fmt::format("SELECT {} FROM job_runs {} LIMIT ?", columns, kLatestFirst), budget));
  while (!waiting.empty()) {
    TRY_ASSIGN(bool has, recent.step());
    if (!has) break;
    if (waiting.erase(recent.columnInt(1)) == 0) continue;
    TRY(onRow(recent));
  }
  if (waiting.empty()) return {};

  // The jobs that have not run lately (or never): one lookup each in the
  // job_id index.
  std::string ids = "[";
  for (int64_t id : waiting) {
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(id);
  }
  ids += ']';
  TRY_ASSIGN(auto rest, prepare(db,
                                fmt::format("SELECT {} FROM job_runs WHERE run_id IN (SELECT (SELECT run_id FROM "
                                            "job_runs r WHERE r.job_id = j.value {} LIMIT 1) FROM json_each(?) j)",
                                            columns, kLatestFirst),
                                ids));
  for (;;) {
    TRY_ASSIGN(bool has, rest.step());
    if (!has) break;
    TRY(onRow(rest));
  }
  return {};
}

}  // namespace

Result<std::map<int64_t, JobState>> readLatestJobStates(StateDb& state) {
  std::map<int64_t, JobState> latest;
  TRY_ASSIGN(const Database* conn, state.existing());
  if (!conn) return latest;
  TRY(forEachLatestRun(*conn, kRunColumns, [&](const Statement& row) -> Result<void> {
    TRY_ASSIGN(JobState run, scanJobState(Scanner(row, true)));
    int64_t id = run.jobId;
    latest.emplace(id, std::move(run));
    return {};
  }));
  return latest;
}

Result<std::vector<RunOutcome>> readLatestRunOutcomes(StateDb& state) {
  std::vector<RunOutcome> latest;
  TRY_ASSIGN(const Database* conn, state.existing());
  if (!conn) return latest;
  // The callback reads by position: job_id is 1, success is 2 and finished_at is 3.
  TRY(forEachLatestRun(*conn, "run_id, job_id, success, finished_at", [&](const Statement& row) -> Result<void> {
    TRY_ASSIGN(ZonedTime finished, parseZonedTime(row.columnView(3)));
    latest.push_back(RunOutcome{row.columnInt(1), row.columnInt(2) == 1, finished});
    return {};
  }));
  // Rows arrive in no fixed order, and the binary search in findRunOutcome works only on a list
  // sorted by job ID.
  std::sort(latest.begin(), latest.end(), [](const RunOutcome& a, const RunOutcome& b) { return a.jobId < b.jobId; });
  return latest;
}

const RunOutcome* findRunOutcome(const std::vector<RunOutcome>& outcomes, int64_t jobId) {
  // The search stops at the first ID not below `jobId`, so equality must still be checked. With
  // IDs 2, 5 and 9, asking for 6 stops at 9 and gives null, and asking for 10 reaches the end. The
  // result points into `outcomes` and is valid only while that vector is unchanged.
  auto it = std::lower_bound(outcomes.begin(), outcomes.end(), jobId,
                             [](const RunOutcome& o, int64_t id) { return o.jobId < id; });
  return it != outcomes.end() && it->jobId == jobId ? &*it : nullptr;
}

Result<bool> forEachJobRun(StateDb& state, const std::string& ref, int64_t limit,
                           const std::function<Result<void>(const JobState&)>& each) {
  // Readers never create a missing database file.
  TRY_ASSIGN(const Database* conn, state.existing());
  if (!conn) return false;
  if (limit <= 0) limit = kDefaultHistoryLimit;
  const Database& db = *conn;
  std::string name = trim(ref);
  int64_t id = 0;
  if (!name.empty()) {
    TRY_ASSIGN(id, resolveJobId(db, ref));
  }
  auto st = name.empty() ? prepare(db, selectRuns(fmt::format("{} LIMIT ?", kNewestFirst)), limit)
            : id != 0
                ? prepare(db, selectRuns(fmt::format("WHERE job_id = ? {} LIMIT ?", kNewestFirst)), id, limit)
                : prepare(db, selectRuns(fmt::format("WHERE job_name = ? {} LIMIT ?", kNewestFirst)), name, limit);
  if (!st) return fail(std::move(st).error());
  for (;;) {
    TRY_ASSIGN(bool has, st->step());
    if (!has) return true;
    TRY_ASSIGN(JobState run, scanJobState(Scanner(*st, true)));
    TRY(each(run));
  }
}

Result<std::optional<std::vector<JobState>>> readJobHistory(StateDb& state, const std::string& ref, int64_t limit) {
  std::vector<JobState> runs;
  TRY_ASSIGN(bool exists, forEachJobRun(state, ref, limit, [&runs](const JobState& run) -> Result<void> {
               runs.push_back(run);
               return {};
             }));
  if (!exists) return std::optional<std::vector<JobState>>{};
  return std::optional<std::vector<JobState>>(std::move(runs));
}

Result<JobState> readJobRunById(StateDb& state, int64_t runId) {
  // Readers never create a missing database file.
  TRY_ASSIGN(const Database* conn, state.existing());
  if (!conn) return fail(notFound(ErrJobNotFound));
  const Database& db = *conn;
  TRY_ASSIGN(auto st, prepare(db, selectRuns("WHERE run_id = ?"), runId));
  return queryOne(st, scanJobState, ErrJobNotFound);
}

Result<JobState> scanJobState(const Scanner& row) {
  TRY(row.ready());
  JobState run;
  run.runId = row.i64(0);
  run.jobId = row.i64(1);
  run.jobName = row.text(2);
  std::string action = row.text(3), provider = row.text(4);
  std::string domains = row.text(5), startedAt = row.text(6), finishedAt = row.text(7);
  run.durationSeconds = row.i64(8);
  int64_t success = row.i64(9);
  run.error = row.text(10);
  std::string outcome = row.text(11);
  // The one place the state of a run in progress becomes the text every listing shows.
  if (row.i64(12) != 0) run.error = kRunInProgressError;
  TRY_ASSIGN(run.action, parseLegoAction(action));
  TRY_ASSIGN(run.provider, parseProvider(provider));
  if (!outcome.empty()) {
    TRY_ASSIGN(run.outcome, parseRunOutcome(outcome));
  }
  TRY_ASSIGN(run.domains, decodeTextList(domains));
  TRY_ASSIGN(run.startedAt, parseZonedTime(startedAt));
  TRY_ASSIGN(run.finishedAt, parseZonedTime(finishedAt));
  run.success = success == 1;
  return run;
}

}  // namespace aw
