#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "run/run_job.hpp"
#include "store/event_spool.hpp"
#include "store/runs.hpp"
#include "store/sqlite.hpp"
#include "support/builders.hpp"
#include "support/fake_lego.hpp"
#include "support/one_shot_db.hpp"
#include "support/temp_dir.hpp"
#include "support/writers.hpp"

namespace {

// One run of the job "web" against a fresh fake lego in `dir`, with the
// Runner (and its connection) closed again before it returns, as at the end
// of a command. `log` receives the run log.
aw::Result<void> runWebOnce(awtest::TempDir& dir, awtest::CaptureWriter& log) {
  awtest::FakeLego lego(dir);
  awtest::CaptureWriter out, err;
  aw::RunLog runLog(log, aw::StampZone::UTC, out, err);
  aw::AppConfig cfg;
  cfg.global.legoBin = lego.bin();
  cfg.global.legoPath = dir.path("lego");
  cfg.global.stateDb = dir.path("state.db");
  cfg.global.renewDays = 30;
  aw::Runner r(aw::runSettingsFrom(cfg.global), aw::StateDb(cfg.global.stateDb), {}, {.log = &runLog});
  auto job = awtest::httpJob(
      "web",
      {.email = "admin@example.com", .domains = std::vector<std::string>{"web.example.com"}, .webroot = "/srv/www"});
  return aw::runJob(r, aw::LegoAction::Run, job, aw::LegoFamily::V4From419);
}

// The run's end and its event are written together, and what the run wrote
// is read by the next process although the run leaves the write-ahead log
// beside the file rather than copying it in.
TEST(RunCommit, TheNextProcessReadsTheRunAndItsEvent) {
  awtest::TempDir dir;
  awtest::CaptureWriter log;
  auto done = runWebOnce(dir, log);
  ASSERT_TRUE(done) << done.error().text();

  auto history = aw::readJobHistory(awtest::OneShotDb(dir.path("state.db")), "", 10);
  ASSERT_TRUE(history) << history.error().text();
  ASSERT_TRUE(*history);
  ASSERT_EQ((*history)->size(), 1u);
  const aw::JobState& run = (**history)[0];
  EXPECT_TRUE(run.success);
  auto event = aw::getEventByRunId(awtest::OneShotDb(dir.path("state.db")), run.runId);
  ASSERT_TRUE(event) << event.error().text();
  EXPECT_EQ(event->eventId, "acmewright-web-" + std::to_string(run.runId));
  EXPECT_NE(log.text().find("event=run_finish"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("non_fatal_error"), std::string::npos) << log.text();
}

// An event that cannot be spooled (its ID is taken) is a non-fatal failure
// of the run: the run's end is recorded all the same, and nothing of the
// refused event is left behind.
TEST(RunCommit, AnEventThatCannotBeSpooledLeavesTheRunRecorded) {
  awtest::TempDir dir;
  {
    aw::StateDb state(dir.path("state.db"));
    auto db = state.conn();
    ASSERT_TRUE(db) << db.error().text();
    // The ID the first run's event takes.
    auto taken =
        aw::execute(**db,
                    "INSERT INTO events (event_id, job_name, run_id, event_type, status, severity, fingerprint, "
                    "message, payload_json, created_at) VALUES ('acmewright-web-1', 'other', 99, "
                    "'acmewright.job_succeeded', 'succeeded', 'info', 'f', 'older', '{}', '2026-01-01T00:00:00Z')");
    ASSERT_TRUE(taken) << taken.error().text();
  }
  awtest::CaptureWriter log;
  auto done = runWebOnce(dir, log);
  ASSERT_TRUE(done) << done.error().text();

  auto history = aw::readJobHistory(awtest::OneShotDb(dir.path("state.db")), "", 10);
  ASSERT_TRUE(history) << history.error().text();
  ASSERT_TRUE(*history);
  ASSERT_EQ((*history)->size(), 1u);
  const aw::JobState& run = (**history)[0];
  ASSERT_EQ(run.runId, 1);
  EXPECT_TRUE(run.success) << "the run's end is recorded although its event was refused";
  auto event = aw::getEventByRunId(awtest::OneShotDb(dir.path("state.db")), 1);
  EXPECT_FALSE(event) << "only the older event holds the ID: " << event->jobName;
  auto older = aw::getEvent(awtest::OneShotDb(dir.path("state.db")), "acmewright-web-1");
  ASSERT_TRUE(older) << older.error().text();
  EXPECT_EQ(older->jobName, "other");
  EXPECT_NE(log.text().find("non_fatal_error op=event_spool"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("event=run_finish"), std::string::npos) << log.text();
}

}  // namespace
