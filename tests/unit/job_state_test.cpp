/*
 * Holds a time to two promises: it parses to the right UTC instant, and it prints again in the
 * zone it was written in. Each text in the table is parsed once, and the one result is checked as
 * instant, as offset in minutes and through both printers. The JSON test compares the whole
 * compact text of a job state, so a key that moves, appears or vanishes fails it.
 */
#include <gtest/gtest.h>

#include "domain/job_state.hpp"

namespace {

using namespace std::chrono;

// The parts are read as UTC, with sys_days counting from 1970-01-01, so the expected instants
// depend on neither the parser under test nor the local zone.
aw::SysTime at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return aw::SysTime(sys_days(year_month_day{year{y}, month{mo}, day{d}})) + hours(h) + minutes(mi) + seconds(s);
}

TEST(ZonedTime, KeepsTheZoneOfItsText) {
  struct Case {
    const char* text;
    aw::SysTime utc;
    int offset;
    const char* seconds;  // as the tables print it
  } cases[] = {
      {.text = "2024-05-01T10:20:30Z",
       .utc = at(2024, 5, 1, 10, 20, 30),
       .offset = 0,
       .seconds = "2024-05-01T10:20:30Z"},
      {.text = "2024-05-01T10:20:30.999999999Z",
       .utc = at(2024, 5, 1, 10, 20, 30) + nanoseconds(999999999),
       .offset = 0,
       .seconds = "2024-05-01T10:20:30Z"},
      {.text = "2024-05-01T10:20:30.25+02:00",
       .utc = at(2024, 5, 1, 8, 20, 30) + milliseconds(250),
       .offset = 120,
       .seconds = "2024-05-01T10:20:30+02:00"},
      {.text = "2024-05-01T00:10:00-01:30",
       .utc = at(2024, 5, 1, 1, 40, 0),
       .offset = -90,
       .seconds = "2024-05-01T00:10:00-01:30"},
      {.text = "2023-12-31T23:59:59.5+05:45",
       .utc = at(2023, 12, 31, 18, 14, 59) + milliseconds(500),
       .offset = 345,
       .seconds = "2023-12-31T23:59:59+05:45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = aw::parseZonedTime(c.text);
    // Stops at the first text that fails to parse, because the lines below dereference t.
    ASSERT_TRUE(t) << t.error().text();
    // The instant is the clock time minus the offset: 10:20:30.25 at +02:00 is 08:20:30.25 UTC
    // with 120 minutes kept, and 00:10 at -01:30 is 01:40 UTC.
    EXPECT_EQ(t->utc, c.utc);
    EXPECT_EQ(t->offsetMinutes, c.offset);
    EXPECT_EQ(aw::formatZonedTime(*t), c.text);
    // The fraction is cut off and not rounded: 30.999999999 prints as 30.
    EXPECT_EQ(aw::formatZonedTimeSeconds(*t), c.seconds);
  }
}

TEST(ZonedTime, RefusesTheDatabaseDefaultForm) {
  auto t = aw::parseZonedTime("2024-05-01 10:20:30");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), R"(parsing time "2024-05-01 10:20:30" as RFC 3339: invalid format)");
}

TEST(JobStateJson, KeysInFieldOrderWithEmptyIdsAndErrorLeftOut) {
  aw::JobState run;
  run.runId = 42;
  run.jobId = 7;
  run.jobName = "web";
  run.action = aw::LegoAction::Renew;
  run.provider = aw::Provider::Http;
  run.domains = std::vector<std::string>{"a.b", "*.a.b"};
  // Half a second prints as ".5" without padding zeros, while the whole second of finishedAt
  // prints no fraction.
  run.startedAt = aw::utcTime(at(2024, 5, 1, 10, 20, 0) + milliseconds(500));
  run.finishedAt = aw::utcTime(at(2024, 5, 1, 10, 20, 42));
  run.durationSeconds = 42;
  run.success = true;
  run.outcome = aw::RunOutcomeKind::Renewed;
  EXPECT_EQ(aw::compactJson(aw::jobStateToJson(run)),
            R"({"run_id":42,"job_id":7,"job_name":"web","action":"renew","provider":"http",)"
            R"("domains":["a.b","*.a.b"],"started_at":"2024-05-01T10:20:00.5Z",)"
            R"("finished_at":"2024-05-01T10:20:42Z","duration_seconds":42,"success":true,"outcome":"renewed"})");

  // A record left at its defaults: a first issue of a godaddy job.
  aw::JobState bare;
  // Both ids stay unset and drop out of the text, but domains and outcome are kept as null.
  bare.jobName = "gone";
  bare.error = "run in progress";
  EXPECT_EQ(
      aw::compactJson(aw::jobStateToJson(bare)),
      R"({"job_name":"gone","action":"run","provider":"godaddy","domains":null,"started_at":"1970-01-01T00:00:00Z",)"
      R"("finished_at":"1970-01-01T00:00:00Z","duration_seconds":0,"success":false,"error":"run in progress",)"
      R"("outcome":null})");
}

}  // namespace
