/*
 * Adds one job through the command line in a fresh sandbox per case and follows its schedule into
 * the stored job, the generated timer and doctor's warnings. No certificate is requested: the
 * doctor test writes one itself, with validity dates computed from the current clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"
#include "support/test_certs.hpp"

// Short-lived certificates: a job scheduled by interval ("every 6h"), whose
// timer gets the calendar expression, and doctor's warning about a timer that
// runs less often than a third of the certificate's lifetime.

namespace awtest {
namespace {

using Strings = std::vector<std::string>;

Strings addWeb(const std::string& schedule) {
  return {"jobs",           "add",      "web",        "--provider", "http", "--domain", "web.example.org",
          "--http-webroot", "/srv/www", "--schedule", schedule};
}

TEST(IntervalScheduleCLI, StoredAsTypedAndTheTimerGetsTheCalendarExpression) {
  struct Case {
    std::string schedule;
    std::string shown;     // jobs show --json "schedule"
    std::string calendar;  // the timer's OnCalendar=
  } cases[] = {
      {"every 6h", "every 6h", "*-*-* 00/6:00:00"},
      {"Every 30M", "every 30m", "*-*-* *:00/30:00"},
      {"03:15", "03:15", "*-*-* 03:15:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schedule);
    Sandbox sb;
    ASSERT_EQ(sb.run(addWeb(c.schedule)).status, 0);
    auto shown = aw::json::parse(sb.run({"jobs", "show", "web", "--json"}).out);
    // Letter case is not kept: "Every 30M" is stored as "every 30m".
    EXPECT_EQ(shown.at("schedule"), c.shown);
    ASSERT_EQ(sb.run({"systemd", "generate", "--units-dir", sb.path("units"), "--binary", ACMEWRIGHT_BIN}).status, 0);
    // The line feeds on both sides make this match the whole line, so a longer expression that
    // merely contains the expected one fails.
    EXPECT_NE(sb.read("units/acmewright-web.timer").find("\nOnCalendar=" + c.calendar + "\n"), std::string::npos)
        << sb.read("units/acmewright-web.timer");
  }
}

TEST(IntervalScheduleCLI, AStepThatDoesNotDivideTheDayIsRefused) {
  // 5 does not divide 24, 7 does not divide 60, days are not an accepted unit, and no space may
  // stand between number and unit.
  for (const std::string bad : {"every 5h", "every 7m", "every 2d", "every 6 h"}) {
    Sandbox sb;
    auto r = sb.run(addWeb(bad));
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("invalid schedule \"" + bad +
                         "\" (use every <N>h with N dividing 24, or every <N>m with N dividing 60)"),
              std::string::npos)
        << r.err;
    // The refused job must not have been stored, so showing it fails.
    EXPECT_NE(sb.run({"jobs", "show", "web"}).status, 0) << bad;
  }
}

TEST(TimerPeriodDoctor, WarnsWhenTheTimerRunsLessOftenThanAThirdOfTheLifetime) {
  struct Case {
    std::string schedule;
    int64_t lifetimeHours;
    std::string warning;  // empty: none
  } cases[] = {
      // Daily is often enough for six days (a third is 48 h), not for 60 hours.
      {"03:15", 144, ""},
      {"03:15", 60,
       "WARN: job \"web\": its timer runs every 24h, less often than a third of its certificate's lifetime (20 h): "
       "schedule it with --schedule \"every 12h\"\n"},
      {"every 12h", 144, ""},
      {"every 12h", 30,
       "WARN: job \"web\": its timer runs every 12h, less often than a third of its certificate's lifetime (10 h): "
       "schedule it with --schedule \"every 8h\"\n"},
      {"03:15", 24 * 90, ""},
  };
  // The timer's period is compared with a third of the lifetime. For 60 hours that is 20, less
  // than 24, so doctor warns and suggests 12h; for 30 hours it is 10, less than 12, and the
  // suggestion is 8h. Both suggestions are steps that divide the day and fit within the third.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schedule + " " + std::to_string(c.lifetimeHours));
    Sandbox sb;
    ASSERT_EQ(sb.run(addWeb(c.schedule)).status, 0);
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    CertSpec s;
    s.dnsNames = {"web.example.org"};
    // Starting an hour ago makes the certificate valid now. The end is counted from this start and
    // not from now, so the lifetime is exactly the case's hours.
    s.notBefore = now - 3600;
    s.notAfter = s.notBefore + c.lifetimeHours * 3600;
    sb.write("lego/certificates/web.crt", makeCertificatePem(s));
    auto r = sb.run({"doctor"});
    if (c.warning.empty()) {
      // Only this warning's wording is searched for, so other messages on standard error do not
      // matter.
      EXPECT_EQ(r.err.find("its timer runs every"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace awtest
