/*
 * Checks what retention removes from the state database and what it must leave. The tests write
 * rows through one connection, then prune through a separate StateDb on the same file and read the
 * remaining rows or the file size. Events go by delivery state and age, together with their rows
 * in two side tables; runs go by age, except those a job still needs. Further tests cover the work
 * limit of one pass, a database that does not exist, and the space given back to the file system.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/timetext.hpp"
#include "store/retention.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using awtest::TempDir;
using namespace std::chrono_literals;

// A fixed midnight makes ages exact whenever the tests run. With 90 days the limit falls on 9
// April 2026, and an event delivered 89 days ago dates from 10 April, a day inside it.
const aw::SysTime kNow = aw::SysTime(std::chrono::sys_days{std::chrono::year{2026} / 7 / 8});

std::string daysAgo(int days) { return aw::formatTime(kNow - std::chrono::days(days)); }

// Gives the first column of the rows as text in the query's order, so run numbers are compared as
// strings such as "3".
std::vector<std::string> column(const aw::Database& db, const std::string& sql) {
  std::vector<std::string> out;
  auto st = aw::prepare(db, sql);
  EXPECT_TRUE(st) << st.error().text();
  for (;;) {
    auto has = st->step();
    if (!has || !*has) break;
    out.push_back(st->columnText(0));
  }
  return out;
}

// One spooled event with its attempt row and one target's own state.
void spool(const aw::Database& db, const std::string& id, const std::string& status, const std::string& created,
           const std::string& delivered) {
  // An ASSERT in a helper leaves the helper, not the test that called it. An empty `delivered` is
  // stored as empty text and stands for an event without a delivery time.
  ASSERT_TRUE(aw::execute(db,
                          "INSERT INTO events (event_id, job_name, run_id, event_type, status, severity, fingerprint, "
                          "message, payload_json, delivery_status, created_at, delivered_at) "
                          "VALUES (?, 'web', 1, 'renewal_succeeded', 'success', 'info', 'f', 'm', '{}', ?, ?, ?)",
                          id, status, created, delivered));
  ASSERT_TRUE(aw::execute(db, "INSERT INTO event_delivery_attempts (event_id, attempted_at, success) VALUES (?, ?, 1)",
                          id, created));
  ASSERT_TRUE(
      aw::execute(db, "INSERT INTO event_target_deliveries (event_id, target_name, delivered) VALUES (?, 'a', 1)", id));
}

TEST(Retention, DeliveredEventsPastTheirTimeLeaveWithTheirRows) {
  TempDir dir;
  auto db = aw::openStateDb(dir.path("state.db"));
  ASSERT_TRUE(db) << db.error().text();
  struct Case {
    const char* id;
    const char* status;
    int createdDaysAgo;
    int deliveredDaysAgo;  // -1: no delivery time
    bool kept;
  } cases[] = {
      {"old-delivered", "delivered", 120, 100, false},
      {"delivered-just-now", "delivered", 120, 1, true},
      {"delivered-at-the-edge", "delivered", 120, 89, true},
      {"old-pending", "pending", 300, -1, true},
      {"old-failed", "failed", 300, -1, true},
      {"delivered-without-a-time-long-ago", "delivered", 200, -1, false},
      {"delivered-without-a-time-lately", "delivered", 10, -1, true},
  };
  std::vector<std::string> kept;
  for (const auto& c : cases) {
    spool(*db, c.id, c.status, daysAgo(c.createdDaysAgo), c.deliveredDaysAgo < 0 ? "" : daysAgo(c.deliveredDaysAgo));
    if (c.kept) kept.push_back(c.id);
  }
  // The queries below sort by event_id, so the expected list needs the same order.
  std::sort(kept.begin(), kept.end());
  aw::StateDb state(dir.path("state.db"));
  auto report = aw::applyRetention(state, {.events = 90, .history = 400}, kNow);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->events.removed, 2);
  EXPECT_FALSE(report->events.more);
  // The same list must come from all three tables; an attempt or target row left behind by a
  // removed event would show up here.
  for (const char* table : {"events", "event_delivery_attempts", "event_target_deliveries"})
    EXPECT_EQ(column(*db, fmt::format("SELECT DISTINCT event_id FROM {} ORDER BY event_id", table)), kept) << table;

  // 0 keeps every event, however old.
  spool(*db, "older-still", "delivered", daysAgo(900), daysAgo(900));
  report = aw::applyRetention(state, {.events = 0, .history = 0}, kNow);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->events.removed, 0);
}

// One finished run; `jobId` 0 is a run of no known job, told apart by its name.
void addRun(const aw::Database& db, int64_t runId, int64_t jobId, const std::string& job, int daysAgoFinished,
            bool success, bool inProgress = false) {
  // Start and finish share one time, so a run has a single age. A run in progress gets a finish
  // time too, which means that only its flag sets it apart.
  std::string at = daysAgo(daysAgoFinished);
  ASSERT_TRUE(aw::execute(db,
                          "INSERT INTO job_runs (run_id, job_id, job_name, action, provider, domains_json, started_at, "
                          "finished_at, duration_seconds, success, in_progress) VALUES (?, ?, ?, 'renew', 'http', "
                          "'[]', ?, ?, 1, ?, ?)",
                          runId, jobId, job, at, at, success, inProgress));
}

TEST(Retention, OldRunsGoButEachJobKeepsItsLatestRunAndLatestSuccess) {
  TempDir dir;
  auto db = aw::openStateDb(dir.path("state.db"));
  ASSERT_TRUE(db) << db.error().text();
  // web: old runs, its latest an old failure after an old success.
  addRun(*db, 1, 1, "web", 900, true);
  addRun(*db, 2, 1, "web", 800, false);
  addRun(*db, 3, 1, "web", 700, true);   // latest success: kept
  addRun(*db, 4, 1, "web", 600, false);  // latest run: kept
  // mail: an old run and a recent one; only the recent one is needed.
  addRun(*db, 5, 2, "mail", 500, true);
  addRun(*db, 6, 2, "mail", 10, true);
  // api: never succeeded; its latest finished run stays, and a run in progress is never touched.
  addRun(*db, 7, 3, "api", 500, false);
  addRun(*db, 8, 3, "api", 450, false);
  addRun(*db, 9, 3, "api", 420, false, true);
  // Runs of no known job, by name: gone's latest stays.
  addRun(*db, 10, 0, "gone", 900, false);
  addRun(*db, 11, 0, "gone", 800, false);
  addRun(*db, 12, 0, "other", 800, true);
  // clock: a recent run recorded before an old one (a clock set back): the recent one by its time, the old one as the
  // latest.
  addRun(*db, 13, 4, "clock", 5, true);
  addRun(*db, 14, 4, "clock", 600, false);

  aw::StateDb state(dir.path("state.db"));
  auto report = aw::applyRetention(state, {.events = 90, .history = 400}, kNow);
  ASSERT_TRUE(report) << report.error().text();
  // Runs 1, 2, 5, 7 and 10 go. Run 8 stays although run 9 is newer, because a run in progress does
  // not count as the latest finished one. Runs 10 to 12 share job_id 0 and are grouped by name;
  // grouped by number alone, 11 would not be kept beside 12.
  EXPECT_EQ(column(*db, "SELECT run_id FROM job_runs ORDER BY run_id"),
            (std::vector<std::string>{"3", "4", "6", "8", "9", "11", "12", "13", "14"}));
  EXPECT_EQ(report->runs.removed, 5);
}

TEST(Retention, BatchesStopAtTheBudgetAndTheNextPassGoesOn) {
  TempDir dir;
  auto db = aw::openStateDb(dir.path("state.db"));
  ASSERT_TRUE(db) << db.error().text();
  // The events were delivered 200 to 196 days ago, so all five are past the 90-day limit and just
  // the budget holds a pass back.
  for (int i = 0; i < 5; ++i) spool(*db, fmt::format("e{}", i), "delivered", daysAgo(200), daysAgo(200 - i));
  aw::StateDb state(dir.path("state.db"));
  struct Step {
    int64_t removed;
    bool more;
  } steps[] = {{4, true}, {1, false}, {0, false}};
  for (const auto& step : steps) {
    auto pass = aw::pruneDeliveredEvents(state, kNow - std::chrono::days(90), {.batchRows = 2, .batches = 2});
    ASSERT_TRUE(pass) << pass.error().text();
    EXPECT_EQ(pass->removed, step.removed);
    EXPECT_EQ(pass->more, step.more);
  }
  EXPECT_TRUE(column(*db, "SELECT event_id FROM events").empty());
}

TEST(Retention, NoDatabaseFileIsMade) {
  TempDir dir;
  // The parent directory is missing as well; pruning must treat this as nothing to do, not as an
  // error.
  aw::StateDb state(dir.path("none/state.db"));
  auto report = aw::applyRetention(state, {.events = 1, .history = 1}, kNow);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->events.removed + report->runs.removed, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path("none/state.db")));
}

// The pages of what was removed leave the file: it shrinks, not only its free list grows.
TEST(Retention, TheFileShrinksAfterAPass) {
  TempDir dir;
  std::string path = dir.path("state.db");
  {
    auto db = aw::openStateDb(path);
    ASSERT_TRUE(db) << db.error().text();
    // One transaction around the 9000 inserts spares a commit for each statement.
    ASSERT_TRUE(aw::execScript(*db, "BEGIN"));
    for (int i = 0; i < 3000; ++i)
      spool(*db, fmt::format("e{:05}", i), "delivered", daysAgo(300), daysAgo(i < 2700 ? 200 : 1));
    // The checkpoint moves the pages from the write-ahead log into the main file and empties the
    // log. The size read below is that of the main file alone, so without this step it could miss
    // the new rows.
    ASSERT_TRUE(aw::execScript(*db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  auto before = std::filesystem::file_size(path);
  {
    aw::StateDb state(path);
    auto pass = aw::pruneDeliveredEvents(state, kNow - std::chrono::days(90), aw::kWholePruneBudget);
    ASSERT_TRUE(pass) << pass.error().text();
    EXPECT_EQ(pass->removed, 2700);
    auto conn = state.conn();
    ASSERT_TRUE(conn);
    // The removal also reaches the main file by a checkpoint, so it has to run before the second
    // size is read.
    ASSERT_TRUE(aw::execScript(**conn, "PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  auto after = std::filesystem::file_size(path);
  // The file must end below 40% of its old size. 300 of 3000 events remain, about 10% of the rows,
  // which leaves room for the schema and partly filled pages.
  EXPECT_LT(after * 10, before * 4) << before << " -> " << after;
}

}  // namespace
