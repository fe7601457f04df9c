/*
 * Exercises the stored history of job runs against a real SQLite file in a temporary directory. A
 * run is either written whole with writeJobState, or reserved with startJobRun and later completed
 * by finishJobRun or finishRunsLeftInProgress. The tests then read it back by run id, as a job's
 * history, as a job's latest run, or through the reads that cover many jobs at once, and expect
 * those views to agree. Two orders matter: history sorts by finish time, while "latest" means the
 * run recorded last.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <sqlite3.h>

#include "store/errors.hpp"
#include "store/jobs.hpp"
#include "store/monitoring.hpp"
#include "store/runs.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"
#include "support/one_shot_db.hpp"

namespace {

using namespace std::chrono;

// Gives a time on the fixed day 2024-05-01 in UTC, so at(10, 0, 42) is 2024-05-01T10:00:42Z. Tests
// order their runs by these times, whatever the real clock says.
aw::SysTime at(int h, int mi, int s) {
  return aw::SysTime(sys_days(year_month_day{year{2024}, month{5}, day{1}})) + hours(h) + minutes(mi) + seconds(s);
}

// Builds a run that agrees with itself: it starts three seconds before the finish and lasts 3
// seconds. The run id and job id are left unset, because the store assigns them; a test that
// compares whole records must fill both in first.
aw::JobState run(const std::string& name, aw::SysTime finished, bool success = true) {
  aw::JobState r;
  r.jobName = name;
  r.action = aw::LegoAction::Renew;
  r.provider = aw::Provider::Http;
  r.domains = std::vector<std::string>{name + ".example.org"};
  r.startedAt = aw::utcTime(finished - seconds(3));
  r.finishedAt = aw::utcTime(finished);
  r.durationSeconds = 3;
  r.success = success;
  if (!success) r.error = "lego failed";
  return r;
}

class RunHistory : public ::testing::Test {
protected:
  // The state directory does not exist until something creates the database, which the
  // missing-database test relies on.
  std::string db() const { return dir.path("state/state.db"); }

  // Stores a finished run and returns its run id, or 0 after recording a test failure. EXPECT is
  // used because ASSERT needs a function that returns void.
  int64_t write(const aw::JobState& r) {
    auto id = aw::writeJobState(awtest::OneShotDb(db()), r);
    EXPECT_TRUE(id) << id.error().text();
    return id ? *id : 0;
  }
  // Returns the stored job's id, looked up by name after the insert, so that tests can compare it
  // with the jobId of runs. A failed lookup gives 0, the same value a run without a stored job
  // carries.
  int64_t insertJob(const std::string& name) {
    auto r = aw::insertJob(awtest::OneShotDb(db()), awtest::httpJob(name, {.webroot = ""}));
    EXPECT_TRUE(r) << r.error().text();
    auto got = aw::getJob(awtest::OneShotDb(db()), name);
    return got ? got->id : 0;
  }
  // Run IDs of the history of `ref`, newest first.
  std::vector<int64_t> history(const std::string& ref, int64_t limit = 0) {
    // A limit of 0 does not mean unlimited: the store then returns its default of 20 runs. An
    // absent history and an empty one both come back as an empty vector here, so a test that must
    // tell them apart calls readJobHistory itself.
    auto h = aw::readJobHistory(awtest::OneShotDb(db()), ref, limit);
    EXPECT_TRUE(h) << h.error().text();
    std::vector<int64_t> ids;
    if (h && *h)
      for (const auto& r : **h) ids.push_back(r.runId);
    return ids;
  }
  // Changes rows behind the store's back, to plant values that the write functions would not
  // produce. A failed ASSERT leaves this helper only; the calling test carries on.
  void sql(const std::string& text) {
    auto conn = aw::openStateDb(db());
    ASSERT_TRUE(conn) << conn.error().text();
    auto r = aw::execScript(*conn, text.c_str());
    ASSERT_TRUE(r) << r.error().text();
  }

  awtest::TempDir dir;
};

TEST_F(RunHistory, ReserveThenFinish) {
  int64_t jobId = insertJob("web");
  aw::JobState r = run("web", at(10, 0, 0));
  // With no start time given, startJobRun uses the current time. The clock readings before and
  // after the call bound the value it may choose.
  r.startedAt = {};
  auto before = system_clock::now();
  auto id = aw::startJobRun(awtest::OneShotDb(db()), r);
  auto after = system_clock::now();
  ASSERT_TRUE(id) << id.error().text();

  // A reserved run reads as a failed run that started now and has not ended.
  auto reserved = aw::readJobRunById(awtest::OneShotDb(db()), *id);
  ASSERT_TRUE(reserved) << reserved.error().text();
  EXPECT_EQ(reserved->runId, *id);
  EXPECT_EQ(reserved->jobId, jobId);
  EXPECT_FALSE(reserved->success);
  EXPECT_EQ(reserved->error, "run in progress");
  EXPECT_EQ(reserved->outcome, std::nullopt) << "unknown until the run ends";
  EXPECT_EQ(reserved->durationSeconds, 0);
  // There is no finish time yet, so the row repeats its start time; together with the duration of
  // 0 this gives readers a complete record.
  EXPECT_EQ(reserved->finishedAt, reserved->startedAt);
  EXPECT_EQ(reserved->startedAt.offsetMinutes, 0);
  EXPECT_GE(reserved->startedAt.utc, before);
  EXPECT_LE(reserved->startedAt.utc, after);
  auto latest = aw::readJobState(awtest::OneShotDb(db()), "web");
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->error, "run in progress");

  // The completed record takes over the reserved run id and start time, and changes the domains
  // and duration, to show that finishing overwrites what the reservation stored.
  aw::JobState done = run("web", at(10, 0, 42));
  done.runId = *id;
  done.startedAt = reserved->startedAt;
  done.durationSeconds = 42;
  done.domains = std::vector<std::string>{"web.example.org", "*.web.example.org"};
  done.outcome = aw::RunOutcomeKind::Renewed;
  ASSERT_TRUE(aw::finishJobRun(awtest::OneShotDb(db()), done));
  auto finished = aw::readJobRunById(awtest::OneShotDb(db()), *id);
  ASSERT_TRUE(finished);
  // The job id is filled in only after finishJobRun, so the comparison shows that the stored row
  // has the job's id although the caller did not supply it.
  done.jobId = jobId;
  EXPECT_EQ(*finished, done);
  EXPECT_EQ(history(""), std::vector<int64_t>{*id}) << "the reservation was completed, not added to";
}

// A run whose process died is finished as failed, and so is its outcome.
TEST_F(RunHistory, RunsLeftInProgressFinishAsFailed) {
  insertJob("web");
  auto id = aw::startJobRun(awtest::OneShotDb(db()), run("web", at(10, 0, 0)));
  ASSERT_TRUE(id) << id.error().text();
  // The callback receives each run as it is finished, and must already see the Failed outcome, not
  // the unknown one of the reservation.
  std::vector<std::optional<aw::RunOutcomeKind>> spooled;
  auto finished = aw::finishRunsLeftInProgress(awtest::OneShotDb(db()), aw::utcTime(at(10, 5, 0)), "interrupted",
                                               [&](const aw::JobState& r) -> aw::Result<void> {
                                                 spooled.push_back(r.outcome);
                                                 return {};
                                               });
  ASSERT_TRUE(finished) << finished.error().text();
  EXPECT_EQ(spooled, std::vector<std::optional<aw::RunOutcomeKind>>{aw::RunOutcomeKind::Failed});
  auto stored = aw::readJobRunById(awtest::OneShotDb(db()), *id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->outcome, "failed");
  EXPECT_EQ(stored->error, "interrupted");
}

// A run is finished as interrupted only when its owner is gone: the row
// keeps the owner it was reserved with, the check sees it, and a run whose
// owner still runs stays in progress.
TEST_F(RunHistory, OnlyRunsWhoseOwnerIsGoneAreFinished) {
  insertJob("web");
  // Both owners share the second value and differ in the first and third. The check below compares
  // whole owners, so the store has to return all three values as they were given at reservation.
  const aw::RunOwner alive{41, "boot-a", 1000};
  const aw::RunOwner dead{42, "boot-a", 2000};
  auto running = aw::startJobRun(awtest::OneShotDb(db()), run("web", at(10, 0, 0)), alive);
  auto killed = aw::startJobRun(awtest::OneShotDb(db()), run("web", at(10, 1, 0)), dead);
  ASSERT_TRUE(running && killed);

  std::vector<aw::RunOwner> asked;
  std::vector<int64_t> spooled;
  auto finished = aw::finishRunsLeftInProgress(
      awtest::OneShotDb(db()), aw::utcTime(at(10, 5, 0)), "interrupted",
      [&](const aw::JobState& r) -> aw::Result<void> {
        spooled.push_back(r.runId);
        return {};
      },
      [&](const aw::RunOwner& owner) {
        // Records each owner the store asks about and declares just one of them gone. Returning
        // true lets the run be finished; returning false leaves it in progress.
        asked.push_back(owner);
        return owner == dead;
      });
  ASSERT_TRUE(finished) << finished.error().text();
  // Both runs are asked about, in the order they were reserved, but only the killed one reaches
  // the callback and the returned list.
  EXPECT_EQ(asked, (std::vector<aw::RunOwner>{alive, dead}));
  EXPECT_EQ(spooled, std::vector<int64_t>{*killed});
  ASSERT_EQ(finished->size(), 1u);
  EXPECT_EQ(finished->front().runId, *killed);

  auto stillRunning = aw::readJobRunById(awtest::OneShotDb(db()), *running);
  ASSERT_TRUE(stillRunning);
  EXPECT_EQ(stillRunning->error, "run in progress");
  EXPECT_EQ(aw::readJobRunById(awtest::OneShotDb(db()), *killed)->error, "interrupted");
}

// Only the row's state makes a run in progress: a finished run that failed
// with the very text a run in progress shows, even in the shape of a reserved
// row, is neither finished again as interrupted nor left out of the runs
// monitoring reads.
TEST_F(RunHistory, AFinishedRunWithTheTextOfOneInProgressIsFinished) {
  int64_t jobId = insertJob("web");
  // Imitates a reserved row in every visible field: failed, zero duration, equal start and finish,
  // and the same error text. Code that recognised runs in progress by these values would pick this
  // one up as well.
  aw::JobState lookalike = run("web", at(10, 0, 0), false);
  lookalike.startedAt = lookalike.finishedAt;
  lookalike.durationSeconds = 0;
  lookalike.error = "run in progress";
  int64_t finished = write(lookalike);
  // Reserved after the lookalike was written, so this row has the higher run id. If
  // readJobRunTimes did not leave out runs in progress, this one would be the job's latest.
  auto reserved = aw::startJobRun(awtest::OneShotDb(db()), run("web", at(9, 0, 0)));
  ASSERT_TRUE(reserved) << reserved.error().text();

  auto times = aw::readJobRunTimes(awtest::OneShotDb(db()));
  ASSERT_TRUE(times) << times.error().text();
  ASSERT_EQ(times->count(jobId), 1u) << "the finished run is the job's latest";
  EXPECT_EQ(times->at(jobId).lastRunAt, lookalike.finishedAt);
  EXPECT_EQ(times->at(jobId).lastRunError, "run in progress");

  std::vector<int64_t> spooled;
  auto left = aw::finishRunsLeftInProgress(awtest::OneShotDb(db()), aw::utcTime(at(11, 0, 0)), "interrupted",
                                           [&](const aw::JobState& r) -> aw::Result<void> {
                                             spooled.push_back(r.runId);
                                             return {};
                                           });
  ASSERT_TRUE(left) << left.error().text();
  EXPECT_EQ(spooled, std::vector<int64_t>{*reserved});
  auto kept = aw::readJobRunById(awtest::OneShotDb(db()), finished);
  ASSERT_TRUE(kept);
  // The ids assigned by the store are filled in so that the whole record can be compared, which
  // also proves that the 11:00 clean-up changed no field.
  lookalike.runId = finished;
  lookalike.jobId = jobId;
  EXPECT_EQ(*kept, lookalike) << "left as it was written";

  // Once finished, the reserved run is no longer in progress for anyone.
  spooled.clear();
  ASSERT_TRUE(aw::finishRunsLeftInProgress(awtest::OneShotDb(db()), aw::utcTime(at(12, 0, 0)), "again",
                                           [&](const aw::JobState& r) -> aw::Result<void> {
                                             spooled.push_back(r.runId);
                                             return {};
                                           }));
  EXPECT_TRUE(spooled.empty());
  // Now that it has ended, the formerly reserved run counts for monitoring. It was recorded after
  // the lookalike and ended at 11:00, the time passed to the clean-up, so its error replaces the
  // lookalike's.
  times = aw::readJobRunTimes(awtest::OneShotDb(db()));
  ASSERT_TRUE(times);
  EXPECT_EQ(times->at(jobId).lastRunAt, aw::utcTime(at(11, 0, 0))) << "the interrupted run ended last";
  EXPECT_EQ(times->at(jobId).lastRunError, "interrupted");
}

TEST_F(RunHistory, ReservationKeepsAGivenStartTime) {
  aw::JobState r = run("web", at(10, 0, 0));
  // The nanosecond part shows that the start time survives storage at full precision; a text
  // format cut to seconds would fail the comparison below.
  r.startedAt = aw::utcTime(at(9, 0, 0) + nanoseconds(123456789));
  auto id = aw::startJobRun(awtest::OneShotDb(db()), r);
  ASSERT_TRUE(id);
  auto got = aw::readJobRunById(awtest::OneShotDb(db()), *id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->startedAt, r.startedAt);
  EXPECT_EQ(got->finishedAt, r.startedAt);
  EXPECT_EQ(got->jobId, 0) << "no stored job has that name";
}

TEST_F(RunHistory, FinishingAMissingRunIsJobNotFound) {
  aw::JobState r = run("web", at(10, 0, 0));
  // No run has been stored, so id 99 matches no row. Callers can recognise the case by
  // ErrJobNotFound, and the full text is fixed as well.
  r.runId = 99;
  auto res = aw::finishJobRun(awtest::OneShotDb(db()), r);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is(aw::ErrJobNotFound));
  EXPECT_EQ(res.error().text(), "job not found: sql: no rows in result set");
}

// Run c is recorded after b but finished earlier, so it comes after b. Runs b and d both finish at
// 12:00, and d leads because its run id is higher.
TEST_F(RunHistory, NewestFinishFirstThenHighestRunId) {
  int64_t a = write(run("web", at(10, 0, 0)));
  int64_t b = write(run("web", at(12, 0, 0)));
  int64_t c = write(run("web", at(11, 0, 0)));
  int64_t d = write(run("web", at(12, 0, 0), false));
  EXPECT_EQ(history("web"), (std::vector<int64_t>{d, b, c, a}));
  auto latest = aw::readJobState(awtest::OneShotDb(db()), "web");
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->runId, d);
  EXPECT_FALSE((*latest)->success);
}

// Limits of 0 and below fall back to 20, a larger limit returns what exists, and a blank reference
// selects the runs of every job. Of the 25 runs, i from 0 to 24, 12 have an odd i and 13 an even
// one.
TEST_F(RunHistory, LimitsAndAllJobs) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 25; ++i) ids.push_back(write(run(i % 2 ? "odd" : "even", at(10, i, 0))));
  // Finish times rise with i, so the reversed insertion order is the expected newest-first order.
  std::vector<int64_t> newest(ids.rbegin(), ids.rend());
  auto first = [&](size_t n) { return std::vector<int64_t>(newest.begin(), newest.begin() + static_cast<long>(n)); };
  EXPECT_EQ(history("", 0), first(20));
  EXPECT_EQ(history("", -5), first(20));
  EXPECT_EQ(history("  ", 1), first(1));
  EXPECT_EQ(history("", 50), newest);
  EXPECT_EQ(history("odd", 50).size(), 12u);
  EXPECT_EQ(history(" even ", 50).size(), 13u) << "the reference is trimmed";
}

// Runs are tied to a job by its id, and a former name still leads to that id. So a run written
// under the old name after the rename joins the same history, and asking by either name returns
// all three runs.
TEST_F(RunHistory, RenamedJobKeepsItsRunsUnderEveryName) {
  int64_t id = insertJob("www");
  int64_t old = write(run("www", at(10, 0, 0)));
  auto renamed = aw::renameJob(awtest::OneShotDb(db()), id, "web");
  ASSERT_TRUE(renamed) << renamed.error().text();
  int64_t viaAlias = write(run(" www ", at(11, 0, 0)));  // recorded under the former name, now an alias
  int64_t current = write(run("web", at(12, 0, 0)));

  auto viaAliasRun = aw::readJobRunById(awtest::OneShotDb(db()), viaAlias);
  ASSERT_TRUE(viaAliasRun);
  EXPECT_EQ(viaAliasRun->jobId, id);
  EXPECT_EQ(history("web"), (std::vector<int64_t>{current, viaAlias, old}));
  EXPECT_EQ(history("www"), (std::vector<int64_t>{current, viaAlias, old}));
  auto oldRun = aw::readJobRunById(awtest::OneShotDb(db()), old);
  ASSERT_TRUE(oldRun);
  EXPECT_EQ(oldRun->jobName, "www") << "runs keep the name they were recorded under";
}

TEST_F(RunHistory, DeletedJobRunsStayReadableByName) {
  int64_t id = insertJob("gone");
  int64_t a = write(run("gone", at(10, 0, 0)));
  int64_t b = write(run("gone", at(11, 0, 0)));
  // Deleting the job leaves its runs in place, still carrying the old job id. The name alone must
  // find them now, because there is no job left to resolve it to.
  ASSERT_TRUE(aw::deleteJob(awtest::OneShotDb(db()), "gone"));
  EXPECT_EQ(history("gone"), (std::vector<int64_t>{b, a}));
  auto latest = aw::readJobState(awtest::OneShotDb(db()), "gone");
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->runId, b);
  EXPECT_EQ((*latest)->jobId, id);
  EXPECT_TRUE(aw::readJobRunById(awtest::OneShotDb(db()), a));
  // A name without runs is a success that holds no value, not an error, so callers must test both
  // levels of the result.
  auto none = aw::readJobState(awtest::OneShotDb(db()), "never-stored");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Reading must not create the database. The latest run and the history report absence as a success
// without a value, while a lookup by run id has nothing to return and fails with ErrJobNotFound.
TEST_F(RunHistory, MissingDatabaseIsAbsentAndStaysMissing) {
  auto latest = aw::readJobState(awtest::OneShotDb(db()), "web");
  ASSERT_TRUE(latest) << latest.error().text();
  EXPECT_FALSE(*latest);
  auto h = aw::readJobHistory(awtest::OneShotDb(db()), "", 0);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_FALSE(*h) << "absent, which prints as JSON null";
  auto one = aw::readJobRunById(awtest::OneShotDb(db()), 1);
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().is(aw::ErrJobNotFound));
  EXPECT_EQ(awtest::fileMode(dir.path("state")), -1) << "neither the file nor its directory is created";

  // Opening creates the database and its tables. From here on the history is present but empty,
  // which is a different answer from the absent one above.
  ASSERT_TRUE(aw::openStateDb(db()));
  h = aw::readJobHistory(awtest::OneShotDb(db()), "", 0);
  ASSERT_TRUE(h && *h) << "an existing database without runs gives an empty list";
  EXPECT_TRUE((*h)->empty());
}

TEST_F(RunHistory, StoredTextsReadBackAsWritten) {
  int64_t id = write(run("web", at(10, 0, 0)));
  // The offset and the half second must come back unchanged, so times are not normalised to UTC on
  // reading. The JSON text null is read as absent domains and is written out again as null, not as
  // an empty list.
  sql("UPDATE job_runs SET finished_at = '2024-05-01T12:00:00.5+02:00', domains_json = 'null' WHERE run_id = " +
      std::to_string(id));
  auto got = aw::readJobRunById(awtest::OneShotDb(db()), id);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(aw::formatZonedTime(got->finishedAt), "2024-05-01T12:00:00.5+02:00");
  EXPECT_FALSE(got->domains);
  EXPECT_NE(aw::compactJson(aw::jobStateToJson(*got)).find(R"("domains":null)"), std::string::npos);
}

TEST_F(RunHistory, ADatabaseDefaultTimeTextFailsEveryReader) {
  int64_t id = write(run("web", at(10, 0, 0)));
  // This is the layout of SQLite's own CURRENT_TIMESTAMP, with a space and no zone, which RFC 3339
  // parsing refuses. One such row makes the whole history fail with the parse error; it is not
  // skipped.
  sql("UPDATE job_runs SET finished_at = '2024-05-01 10:00:00'");
  const std::string want = R"(parsing time "2024-05-01 10:00:00" as RFC 3339: invalid format)";
  auto one = aw::readJobRunById(awtest::OneShotDb(db()), id);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().text(), want);
  auto latest = aw::readJobState(awtest::OneShotDb(db()), "web");
  ASSERT_FALSE(latest);
  EXPECT_EQ(latest.error().text(), want);
  auto h = aw::readJobHistory(awtest::OneShotDb(db()), "", 0);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().text(), want);
}

TEST_F(RunHistory, AnAbsentErrorReadsAsEmpty) {
  // An older layout allowed NULL in the error column; the schema keeps an existing table.
  {
    // The directory has to be made first, because sqlite3_open creates a missing file but not its
    // parent. The plain SQLite call is used so that this old table exists before the store opens
    // the file and sets up its own schema.
    std::filesystem::create_directories(dir.path("state"));
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &raw), SQLITE_OK);
    aw::Database conn(raw);
    ASSERT_TRUE(aw::execScript(conn,
                               "CREATE TABLE job_runs (run_id INTEGER PRIMARY KEY AUTOINCREMENT, job_name TEXT, "
                               "action TEXT, provider TEXT, domains_json TEXT, started_at TEXT, finished_at TEXT, "
                               "duration_seconds INTEGER, success INTEGER, error TEXT);"
                               "INSERT INTO job_runs (job_name, action, provider, domains_json, started_at, "
                               "finished_at, duration_seconds, success, error) VALUES ('web', 'run', 'http', "
                               "'[\"a.b\"]', '2024-05-01T10:00:00Z', '2024-05-01T10:00:05Z', 5, 1, NULL);"));
  }
  auto got = aw::readJobRunById(awtest::OneShotDb(db()), 1);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->error, "");
  EXPECT_TRUE(got->success);
  // The table created above has no column for a job id, yet the run reads without error and
  // reports 0, as a run without a stored job does.
  EXPECT_EQ(got->jobId, 0);
}

}  // namespace

namespace {

// The latest run of every job, read in one pass over the newest runs, must be
// what the one-job lookup says for each job, also for a job whose last run is
// buried under many newer runs of others, a job that never ran, a run still in
// progress and two runs that finished in the same instant.
TEST_F(RunHistory, LatestRunOfEveryJobMatchesTheOneJobLookup) {
  std::vector<std::string> names = {"busy", "old", "never", "tie", "running"};
  for (const auto& n : names) insertJob(n);
  // The runs of "old" end with a success after a failure, so reading the wrong one shows. For
  // "busy" the last run has i = 119, which is 7 * 17 and therefore a failure, while the run before
  // it succeeded.
  write(run("old", at(1, 0, 0), false));
  write(run("old", at(2, 0, 0)));
  // Far more runs of one job than the newest-first pass reads.
  for (int i = 0; i < 120; ++i) write(run("busy", at(3, i / 60, i % 60), i % 7 != 0));
  // Both runs finish at the same instant with opposite results, so the success flag alone tells
  // which one was picked.
  write(run("tie", at(5, 0, 0), true));
  write(run("tie", at(5, 0, 0), false));
  auto progress = run("running", at(6, 0, 0));
  ASSERT_TRUE(aw::startJobRun(awtest::OneShotDb(db()), progress));

  auto latest = aw::readLatestJobStates(awtest::OneShotDb(db()));
  ASSERT_TRUE(latest) << latest.error().text();
  // Four of the five jobs appear: "never" has no runs and must be missing from the map, not
  // present with empty values.
  EXPECT_EQ(latest->size(), 4u);
  // The lookup for a single job serves as the reference, and the map is keyed by job id, so each
  // name is first resolved to its id.
  for (const auto& n : names) {
    auto one = aw::readJobState(awtest::OneShotDb(db()), n);
    ASSERT_TRUE(one) << one.error().text();
    auto id = aw::getJob(awtest::OneShotDb(db()), n)->id;
    auto it = latest->find(id);
    if (!*one) {
      EXPECT_EQ(it, latest->end()) << n;
      continue;
    }
    ASSERT_NE(it, latest->end()) << n;
    EXPECT_EQ(it->second.runId, (*one)->runId) << n;
    EXPECT_EQ(it->second.success, (*one)->success) << n;
  }
  EXPECT_FALSE(latest->at(aw::getJob(awtest::OneShotDb(db()), "tie")->id).success) << "the later run of a tie wins";
  // Unlike readJobRunTimes, this read counts a run in progress as the job's latest.
  EXPECT_EQ(latest->at(aw::getJob(awtest::OneShotDb(db()), "running")->id).error, "run in progress");

  // The tables' narrower read finds the same runs.
  auto outcomes = aw::readLatestRunOutcomes(awtest::OneShotDb(db()));
  ASSERT_TRUE(outcomes) << outcomes.error().text();
  EXPECT_EQ(outcomes->size(), latest->size());
  // Walking the full map and comparing the sizes above together show that the narrower read has no
  // run missing and none extra.
  for (const auto& [id, state] : *latest) {
    const aw::RunOutcome* o = aw::findRunOutcome(*outcomes, id);
    ASSERT_NE(o, nullptr) << state.jobName;
    EXPECT_EQ(o->success, state.success) << state.jobName;
    EXPECT_EQ(o->finishedAt, state.finishedAt) << state.jobName;
  }
  EXPECT_EQ(aw::findRunOutcome(*outcomes, aw::getJob(awtest::OneShotDb(db()), "never")->id), nullptr);
}

}  // namespace

namespace {

// Gives 1 May of the year y at midnight UTC. Below this point the plain name year means this
// function and hides the chrono type, which is why the type is written in full here; at() comes
// earlier and still gets the type.
aw::SysTime year(int y) { return aw::SysTime(sys_days(std::chrono::year{y} / 5 / 1)); }

// A run recorded under a clock far ahead must not stay the latest once the
// clock is right again: every reader of "latest" takes the run recorded last.
TEST_F(RunHistory, TheLatestRunIsTheOneRecordedLastWhateverTheClockSaid) {
  int64_t jobId = insertJob("web");
  // The failed run dated 2100 is recorded first and the successful one dated 2024 second. Choosing
  // by finish time would return the failure; choosing by recording order returns the success.
  write(run("web", year(2100), false));
  int64_t now = write(run("web", year(2024)));

  auto one = aw::readJobState(awtest::OneShotDb(db()), "web");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->runId, now);
  auto every = aw::readLatestJobStates(awtest::OneShotDb(db()));
  ASSERT_TRUE(every) << every.error().text();
  EXPECT_EQ(every->at(jobId).runId, now);
  auto outcomes = aw::readLatestRunOutcomes(awtest::OneShotDb(db()));
  ASSERT_TRUE(outcomes) << outcomes.error().text();
  ASSERT_NE(aw::findRunOutcome(*outcomes, jobId), nullptr);
  EXPECT_TRUE(aw::findRunOutcome(*outcomes, jobId)->success);
  auto times = aw::readJobRunTimes(awtest::OneShotDb(db()));
  ASSERT_TRUE(times) << times.error().text();
  EXPECT_TRUE(times->at(jobId).lastRunSuccess);
  EXPECT_EQ(times->at(jobId).lastRunAt->utc, year(2024));
}

// A clock past 2262 wraps nanoseconds since 1970 round to 1677: such a time is
// refused when a run is stored, and one an older release stored still reads.
TEST_F(RunHistory, ATimeOutsideTheRangeIsRefusedAndOneStoredEarlierStillReads) {
  insertJob("web");
  // The helper run() puts the start three seconds before this midnight, so the refused time named
  // in the error is 1677-11-09T23:59:57Z, the start and not the finish.
  auto wrapped = aw::SysTime(sys_days(std::chrono::year{1677} / 11 / 10));
  auto refused = aw::writeJobState(awtest::OneShotDb(db()), run("web", wrapped));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "time 1677-11-09T23:59:57Z lies outside the years 1678 to 2261; check the system clock");
  EXPECT_EQ(history("web"), std::vector<int64_t>{});

  int64_t id = write(run("web", at(10, 0, 0)));
  // Planted with SQL because writeJobState refuses such times. On reading, both are moved to the
  // nearest limit: the start becomes kEarliestTime and the finish in 9999 becomes kLatestTime, and
  // the run stays listed in the history.
  sql("UPDATE job_runs SET started_at = '1677-11-10T00:12:43.145224192Z', finished_at = '9999-12-31T23:59:59Z'");
  EXPECT_EQ(history("web"), std::vector<int64_t>{id});
  auto got = aw::readJobRunById(awtest::OneShotDb(db()), id);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->startedAt.utc, aw::kEarliestTime);
  EXPECT_EQ(got->finishedAt.utc, aw::kLatestTime);
}

}  // namespace
