/*
 * Follows an interval schedule from its text to a step in minutes, then to a calendar expression,
 * and back from the expression to its period. The tables fix which steps are accepted and which
 * expressions are recognised. The last test runs systemd-analyze and measures the gaps between the
 * times it lists, so it needs that command on the machine.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "domain/schedule.hpp"
#include "domain/schedule_interval.hpp"

// The interval form of a schedule ("every 6h"), the calendar expression the
// timer gets for it, and how often a calendar expression acmewright writes fires.

namespace {

using std::chrono::hours;
using std::chrono::minutes;

// A step must divide its unit, or the last gap before the restart would be shorter: every 5h would
// fire at 20:00 and again at 00:00, four hours later. Case and outer blanks do not matter. 60m is
// the same step as 1h and gets the hour form, while 24h becomes plain midnight.
TEST(IntervalSchedule, ParsedOnlyWhenTheStepDividesTheDayOrTheHour) {
  struct Case {
    std::string text;
    std::optional<minutes> step;  // nullopt: refused
    std::string calendar;
  } cases[] = {
      {"every 6h", hours(6), "*-*-* 00/6:00:00"},
      {" Every 12H ", hours(12), "*-*-* 00/12:00:00"},
      {"every 1h", hours(1), "*-*-* 00/1:00:00"},
      {"every 24h", hours(24), "*-*-* 00:00:00"},
      {"every 30m", minutes(30), "*-*-* *:00/30:00"},
      {"every 1m", minutes(1), "*-*-* *:00/1:00"},
      {"every 5h", std::nullopt, ""},
      {"every 0h", std::nullopt, ""},
      {"every 48h", std::nullopt, ""},
      {"every 7m", std::nullopt, ""},
      {"every 60m", minutes(60), "*-*-* 00/1:00:00"},
      {"every 6", std::nullopt, ""},
      {"every h", std::nullopt, ""},
      {"every 6h x", std::nullopt, ""},
      {"every 6d", std::nullopt, ""},
      {"every 99999h", std::nullopt, ""},
      {"every -6h", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Refused texts count as intervals too. Starting like one is enough, so the user gets the
    // message about interval steps and not one about a time of day.
    EXPECT_TRUE(aw::looksLikeIntervalSchedule(c.text)) << c.text;
    auto step = aw::parseIntervalSchedule(c.text);
    if (!c.step) {
      ASSERT_FALSE(step) << c.text;
      EXPECT_EQ(step.error().text(), "invalid schedule \"" + c.text +
                                         "\" (use every <N>h with N dividing 24, or every <N>m with N dividing 60)");
      continue;
    }
    ASSERT_TRUE(step) << c.text << ": " << step.error().text();
    EXPECT_EQ(*step, *c.step) << c.text;
    EXPECT_EQ(aw::intervalCalendar(*step), c.calendar) << c.text;
    // calendarPeriod must undo intervalCalendar, giving back the step that the expression was made
    // from.
    EXPECT_EQ(aw::calendarPeriod(c.calendar), c.step) << c.calendar;
    // The job's timer gets the same expression.
    aw::JobConfig job;
    job.schedule = c.text;
    auto resolved = aw::resolveJobCalendar(job);
    ASSERT_TRUE(resolved) << resolved.error().text();
    EXPECT_EQ(*resolved, c.calendar);
  }
  EXPECT_FALSE(aw::looksLikeIntervalSchedule("03:15"));
}

// An expression in any other form gives no period, even where one could be worked out: 00/6:30:00
// fires every six hours but is not recognised. Hours need two digits, and 00/5 is refused because
// 5 does not divide 24.
TEST(CalendarPeriod, OnlyTheFormsAcmewrightWrites) {
  struct Case {
    std::string calendar;
    std::optional<minutes> period;
  } cases[] = {
      {"*-*-* 03:15:00", hours(24)},
      {" *-*-* 00/8:00:00 ", hours(8)},
      {"*-*-* *:00/20:00", minutes(20)},
      {"Mon *-*-* 03:15:00", std::nullopt},
      {"*-*-* 00/5:00:00", std::nullopt},
      {"*-*-* 3:15:00", std::nullopt},
      {"hourly", std::nullopt},
      {"*-*-* 00/6:30:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::calendarPeriod(c.calendar), c.period) << c.calendar;
}

// The seconds since 1970 of each elapse systemd-analyze lists for `calendar` in UTC.
std::vector<int64_t> elapses(const std::string& calendar) {
  std::vector<int64_t> out;
  // UTC keeps daylight saving shifts out of the gaps and makes the zone in the output match the
  // pattern below. The expression is placed in single quotes for the shell, so it must not contain
  // one.
  std::string cmd = "TZ=UTC systemd-analyze calendar --iterations=4 '" + calendar + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string text;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  ::pclose(p);
  static const std::regex when(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) UTC)");
  for (std::sregex_iterator it(text.begin(), text.end(), when), end; it != end; ++it) {
    std::tm tm{};
    if (!::strptime((*it)[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &tm)) continue;
    // timegm reads the fields as UTC, matching the command; mktime would apply the local zone.
    out.push_back(static_cast<int64_t>(::timegm(&tm)));
  }
  return out;
}

// systemd itself reads each expression as firing at the step.
TEST(IntervalSchedule, SystemdFiresTheTimerAtTheStep) {
  for (minutes step : {minutes(hours(12)), minutes(hours(6)), minutes(hours(1)), minutes(30), minutes(5)}) {
    const std::string calendar = aw::intervalCalendar(step);
    auto times = elapses(calendar);
    // If the command is missing or rejects the expression, no times are found and this stops the
    // test with the expression shown.
    ASSERT_EQ(times.size(), 4u) << calendar;
    for (size_t i = 1; i < times.size(); ++i)
      EXPECT_EQ(times[i] - times[i - 1], std::chrono::duration_cast<std::chrono::seconds>(step).count()) << calendar;
  }
}

}  // namespace
