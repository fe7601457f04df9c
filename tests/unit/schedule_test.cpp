/*
 * Covers how a job's two schedule fields become one text. jobSchedule picks the text to display
 * without checking it, and resolveJobCalendar makes the same choice but also turns a time of day
 * into a calendar expression or returns an error. Both trim blanks and let a calendar expression
 * that is not blank win.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/schedule.hpp"

namespace {

// What listings show as a job's schedule: the calendar expression wins when
// it is not blank, and neither text is checked here.
TEST(JobSchedule, OnCalendarWinsUnlessBlank) {
  struct Case {
    std::string onCalendar;
    std::string schedule;
    std::string out;
  } cases[] = {
      {"", " 03:15 ", "03:15"},
      {" Mon *-*-* 02:00\t", "03:15", "Mon *-*-* 02:00"},
      {" \t", "bogus", "bogus"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    aw::JobConfig j;
    j.onCalendar = c.onCalendar;
    j.schedule = c.schedule;
    EXPECT_EQ(aw::jobSchedule(j), c.out) << '"' << c.onCalendar << "\" \"" << c.schedule << '"';
  }
}

// A time without seconds gets :00, and a trailing newline is trimmed like other blanks. An invalid
// schedule does no harm while a calendar expression is set, because it is then not looked at.
TEST(ResolveJobCalendar, Table) {
  struct Case {
    std::string onCalendar;
    std::string schedule;
    std::string out;  // expected expression, empty when an error is expected
    std::string error;
  };
  std::vector<Case> cases{
      {.schedule = "03:15", .out = "*-*-* 03:15:00"},
      {.schedule = "03:15:30", .out = "*-*-* 03:15:30"},
      {.schedule = " 23:59 ", .out = "*-*-* 23:59:00"},
      {.onCalendar = "  Mon..Fri *-*-* 02:00  ", .schedule = "bogus", .out = "Mon..Fri *-*-* 02:00"},
      {.schedule = "", .error = "missing schedule"},
      {.onCalendar = " ", .schedule = " \t", .error = "missing schedule"},
      {.schedule = "3:15", .error = "invalid schedule \"3:15\""},
      {.schedule = "24:00", .error = "invalid schedule \"24:00\""},
      {.schedule = "03:15\n", .out = "*-*-* 03:15:00"},
      {.schedule = "03:15 x", .error = "invalid schedule \"03:15 x\""},
  };
  for (const auto& c : cases) {
    aw::JobConfig j;
    j.onCalendar = c.onCalendar;
    j.schedule = c.schedule;
    auto r = aw::resolveJobCalendar(j);
    // An empty error text marks a case that must succeed, so each row sets either out or error.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

}  // namespace
