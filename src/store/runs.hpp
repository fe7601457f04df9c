#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/job_state.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace aw {

// Run history in `job_runs`. The writers open and close their own connection
// to the database at `path`; the readers never create a missing database file.

// The process that reserved a run, as far as it is known: what later tells
// whether that process is still there.
struct RunOwner {
  int64_t pid = 0;         // 0: not recorded (a row of an older layout)
  std::string bootId;      // the kernel's boot ID when it ran; empty when unknown
  int64_t startTicks = 0;  // its start time in clock ticks after boot; 0 when unknown

  bool operator==(const RunOwner&) const = default;
};

// Reserves a run row for `run` (a copy: started now when unset, finished when
// it started, failed, no error or outcome) marked in progress and owned by
// `owner`, and returns its run ID.
[[nodiscard]] Result<int64_t> startJobRun(StateDb& state, JobState run, const RunOwner& owner = {});
// Completes the row whose run ID is `run.runId` with every value of `run`, no
// longer in progress; a missing row is `notFound(ErrJobNotFound)`.
[[nodiscard]] Result<void> finishJobRun(StateDb& state, JobState run);
// Inserts a finished run with the values of `run` exactly and returns its run ID.
[[nodiscard]] Result<int64_t> writeJobState(StateDb& state, JobState run);

// The error a run in progress (or one whose process died) reads back with. Only
// shown, never stored or compared: the row's `in_progress` state is what counts.
inline constexpr std::string_view kRunInProgressError = "run in progress";

// Finishes as failed, at `at` with `error`, every run of `state` still
// marked in progress whose owner `gone` says has ended (every one when
// `gone` is empty), and calls `spool` with each finished run, all in one
// transaction (a failure of `spool` undoes everything). A run whose process
// still runs is left as it is, whoever holds which lock. Returns the runs
// finished, oldest first.
[[nodiscard]] Result<std::vector<JobState>> finishRunsLeftInProgress(
    StateDb& state, const ZonedTime& at, const std::string& error,
    const std::function<Result<void>(const JobState&)>& spool, const std::function<bool(const RunOwner&)>& gone = {});

// Fills `run.jobId` from `run.jobName` (a job name or alias) on an open `db` when it is 0.
[[nodiscard]] Result<void> resolveStateJobId(const Database& db, JobState& run);

// The latest run of the job named or aliased `ref`, else of runs recorded
// under exactly that name; nullopt when there is none or no database file.
[[nodiscard]] Result<std::optional<JobState>> readJobState(StateDb& state, const std::string& ref);
// The latest run of every stored job that has one, by job ID, in one query;
// empty when there is no database file.
[[nodiscard]] Result<std::map<int64_t, JobState>> readLatestJobStates(StateDb& state);

// How a job's latest run ended, as the job tables show it.
struct RunOutcome {
  int64_t jobId = 0;
  bool success = false;
  ZonedTime finishedAt;
};
// The outcome of the latest run of every stored job that has one, ordered by
// job ID; empty when there is no database file. Reads what `readLatestJobStates`
// reads, three columns of it.
[[nodiscard]] Result<std::vector<RunOutcome>> readLatestRunOutcomes(StateDb& state);
// The outcome of job `jobId` in `outcomes` (as `readLatestRunOutcomes` orders them), else null.
[[nodiscard]] const RunOutcome* findRunOutcome(const std::vector<RunOutcome>& outcomes, int64_t jobId);
// Calls `each` with up to `limit` runs (20 when `limit` is 0 or less), newest
// first, of the job `ref` resolved as in `readJobState`, or of all jobs when
// `ref` is blank, stopping at its first error; false when no database file exists.
[[nodiscard]] Result<bool> forEachJobRun(StateDb& state, const std::string& ref, int64_t limit,
                                         const std::function<Result<void>(const JobState&)>& each);
// Up to `limit` runs (20 when `limit` is 0 or less), newest first, of the job
// `ref` resolved as in `readJobState`, or of all jobs when `ref` is blank;
// nullopt when no database file exists.
[[nodiscard]] Result<std::optional<std::vector<JobState>>> readJobHistory(StateDb& state, const std::string& ref,
                                                                          int64_t limit);
// The run with ID `runId`; `notFound(ErrJobNotFound)` when there is none or no database file.
[[nodiscard]] Result<JobState> readJobRunById(StateDb& state, int64_t runId);

// Reads one `job_runs` row selected with the run columns, `in_progress` last.
[[nodiscard]] Result<JobState> scanJobState(const Scanner& row);

}  // namespace aw
