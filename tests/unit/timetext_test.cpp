/*
 * Pins down how instants become text and how text becomes instants again. Expected values come
 * from calendar fields through one helper, so a parser error can't hide in them. The cases share
 * one supported span, from the start of 1678 to the last nanosecond of 2261. The readers differ
 * beyond it: the RFC 3339 and database readers refuse such a time, while the stored-time reader
 * moves it to the nearer end.
 */
#include <gtest/gtest.h>

#include "base/timetext.hpp"

#include <fmt/format.h>

namespace {

using namespace std::chrono;

// Reads the fields as UTC. Nothing here checks them, so callers must pass a date that exists.
aw::SysTime at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return aw::SysTime(sys_days(year_month_day{year{y}, month{mo}, day{d}})) + hours(h) + minutes(mi) + seconds(s);
}

TEST(FormatTime, DropsTrailingZerosAndThePointOnAWholeSecond) {
  auto t = at(2024, 5, 1, 10, 20, 30);
  EXPECT_EQ(aw::formatTime(t), "2024-05-01T10:20:30Z");
  // The fraction is cut from the right: .250000000 becomes .25, while the leading zeros of a
  // single nanosecond must stay.
  EXPECT_EQ(aw::formatTime(t + milliseconds(250)), "2024-05-01T10:20:30.25Z");
  EXPECT_EQ(aw::formatTime(t + nanoseconds(1)), "2024-05-01T10:20:30.000000001Z");
  EXPECT_EQ(aw::formatTime(t + nanoseconds(123456789)), "2024-05-01T10:20:30.123456789Z");
  // Before 1970 the instant is negative; leap days and the ends of the range.
  EXPECT_EQ(aw::formatTime(at(1969, 12, 31, 23, 59, 59) + milliseconds(500)), "1969-12-31T23:59:59.5Z");
  EXPECT_EQ(aw::formatTime(at(2024, 2, 29, 0, 0, 0)), "2024-02-29T00:00:00Z");
  EXPECT_EQ(aw::formatTime(at(1678, 1, 1, 0, 0, 1)), "1678-01-01T00:00:01Z");
  EXPECT_EQ(aw::formatTime(at(2261, 12, 31, 23, 59, 59) + nanoseconds(999999990)), "2261-12-31T23:59:59.99999999Z");
}

TEST(NowString, IsUtcAndParsesBack) {
  std::string now = aw::nowString();
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(now.back(), 'Z');
  auto parsed = aw::parseRfc3339(now);
  ASSERT_TRUE(parsed) << parsed.error().text();
  // The clock gives no fixed value to expect, so the test requires that parsing and formatting
  // again yields the same text.
  EXPECT_EQ(aw::formatTime(*parsed), now);
}

TEST(ParseDbTime, AcceptsBothForms) {
  struct Case {
    const char* text;
    aw::SysTime want;
  } cases[] = {
      {"2024-05-01 10:20:30", at(2024, 5, 1, 10, 20, 30)},
      {"2024-05-01T10:20:30Z", at(2024, 5, 1, 10, 20, 30)},
      {"2024-05-01T10:20:30.123456789+02:00", at(2024, 5, 1, 8, 20, 30) + nanoseconds(123456789)},
      {"2024-05-01T10:20:30.5-01:30", at(2024, 5, 1, 11, 50, 30) + milliseconds(500)},
  };
  // An offset is subtracted to reach UTC: 10:20:30+02:00 is 08:20:30, and 10:20:30.5-01:30 is
  // 11:50:30.5. The form with a blank carries no zone and counts as UTC.
  for (const auto& c : cases) {
    auto t = aw::parseDbTime(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().text();
    EXPECT_EQ(*t, c.want) << c.text;
  }
}

// Mixtures of the two forms fail as well: a "T" without a zone, or a blank with a "Z". So do
// well-formed dates outside the range.
TEST(ParseDbTime, RejectsOtherTextsWithTheSecondFormsError) {
  for (const char* bad :
       {"2024/05/01", "2024-05-01", "2024-13-01 10:20:30", "2024-05-01T10:20:30", "2024-05-01 10:20:30Z",
        "2024-05-01T10:20:30.Z", "", "9999-12-31T23:59:59Z", "0001-01-01 00:00:00"}) {
    auto t = aw::parseDbTime(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_NE(t.error().text().find("YYYY-MM-DD HH:MM:SS"), std::string::npos) << t.error().text();
  }
}

// Reading and writing share one range: a text whose zone offset moves it
// out of the range is refused as one that starts outside it, and every
// instant in the range writes as a text that reads back.
TEST(ParseRfc3339, TakesTheRangeFormatTimeWrites) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2261-12-31T23:00:00-01:00", false},      {"1678-01-01T00:30:00+01:00", false},
      {"2262-01-01T00:30:00+01:00", true},       {"1677-12-31T23:30:00-01:00", true},
      {"2261-12-31T23:59:59.999999999Z", true},  {"1678-01-01T00:00:00Z", true},
      {"1677-11-10T00:12:43.145224192Z", false}, {"9999-12-31T23:59:59Z", false},
  };
  // The offset decides: 2261-12-31T23:00:00-01:00 is midnight of 2262 in UTC, one nanosecond too
  // late, while 2262-01-01T00:30:00+01:00 falls back into 2261.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = aw::parseRfc3339(c.text);
    ASSERT_EQ(t.has_value(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(aw::timeInRange(*t));
      EXPECT_TRUE(aw::parseRfc3339(aw::formatTime(*t)));
    } else {
      EXPECT_EQ(t.error().text(),
                fmt::format("parsing time \"{}\" as RFC 3339: outside the years 1678 to 2261", c.text));
    }
  }
  // Both ends belong to the range and must survive the round trip exactly.
  for (aw::SysTime end : {aw::kEarliestTime, aw::kLatestTime}) {
    auto back = aw::parseRfc3339(aw::formatTime(end));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, end);
  }
}

// Only a time outside the range is moved to an end. A text that is not RFC 3339, such as the
// database form with a blank, is still an error.
TEST(ParseStoredTime, ReadsATimeOutsideTheRangeAsItsEnd) {
  EXPECT_EQ(aw::parseStoredTime("1677-11-10T00:12:43Z"), aw::kEarliestTime);
  EXPECT_EQ(aw::parseStoredTime("2261-12-31T23:00:00-01:00"), aw::kLatestTime);
  EXPECT_EQ(aw::parseStoredTime("2024-05-01T10:20:30Z"), at(2024, 5, 1, 10, 20, 30));
  auto bad = aw::parseStoredTime("2024-05-01 10:20:30");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), R"(parsing time "2024-05-01 10:20:30" as RFC 3339: invalid format)");
}

TEST(CheckTimeRange, RefusesAnInstantOutsideTheRange) {
  EXPECT_TRUE(aw::checkTimeRange(aw::kEarliestTime));
  EXPECT_TRUE(aw::checkTimeRange(aw::kLatestTime));
  // The error quotes the refused instant, so formatTime has to work for values just outside the
  // range too.
  auto early = aw::checkTimeRange(aw::kEarliestTime - nanoseconds(1));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text(),
            "time 1677-12-31T23:59:59.999999999Z lies outside the years 1678 to 2261; check the system clock");
  EXPECT_FALSE(aw::checkTimeRange(aw::kLatestTime + nanoseconds(1)));
}

}  // namespace
