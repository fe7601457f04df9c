#include <gtest/gtest.h>

#include <chrono>

#include "run/run_job.hpp"
#include "store/runs.hpp"
#include "support/builders.hpp"
#include "support/fake_lego.hpp"
#include "support/one_shot_db.hpp"
#include "support/temp_dir.hpp"
#include "support/writers.hpp"

namespace {

using namespace std::chrono_literals;

// A run's duration comes from the monotonic clock: a step of the wall clock
// during the run (a time sync) shows in the stamps, never in the duration.
TEST(RunJob, DurationComesFromTheMonotonicClock) {
  awtest::TempDir dir;
  awtest::FakeLego lego(dir);
  awtest::CaptureWriter logged, out, err;
  aw::RunLog log(logged, aw::StampZone::UTC, out, err);
  // The wall clock steps back an hour after the run has started.
  int readings = 0;
  log.setClock([&readings] { return awtest::fixedTime() - (readings++ > 0 ? std::chrono::hours(1) : 0h); });

  aw::AppConfig cfg;
  cfg.global.legoBin = lego.bin();
  cfg.global.legoPath = dir.path("lego");
  cfg.global.stateDb = dir.path("state.db");
  cfg.global.renewDays = 30;
  auto steady = std::chrono::steady_clock::time_point{} + 100s;
  int ticks = 0;
  aw::Runner r(aw::runSettingsFrom(cfg.global), aw::StateDb(cfg.global.stateDb), {},
               {.log = &log, .wait = {.monotonicNow = [&] { return steady + (ticks++ > 0 ? 7s : 0s); }}});

  auto job = awtest::httpJob(
      "web",
      {.email = "admin@example.com", .domains = std::vector<std::string>{"web.example.com"}, .webroot = "/srv/www"});
  auto done = aw::runJob(r, aw::LegoAction::Run, job, aw::LegoFamily::V4From419);
  ASSERT_TRUE(done) << done.error().text();

  auto history = aw::readJobHistory(awtest::OneShotDb(cfg.global.stateDb), "", 10);
  ASSERT_TRUE(history) << history.error().text();
  ASSERT_TRUE(*history);
  ASSERT_EQ((*history)->size(), 1u);
  const aw::JobState& run = (**history)[0];
  EXPECT_EQ(run.durationSeconds, 7);
  EXPECT_TRUE(run.success);
  EXPECT_EQ(run.finishedAt.utc, awtest::fixedTime() - 1h) << "the stamps show the wall clock as it was";
}

}  // namespace
