/*
 * Checks which systemd units belong to a job. Service files are written to a temporary directory,
 * and findJobUnits is then asked for jobs by name. The job that a service's text runs decides
 * first, and the base made from the job's name is the fallback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "systemd/job_units.hpp"
#include "systemd/unit_text.hpp"

namespace {

using awtest::TempDir;
using Strings = std::vector<std::string>;

// The service text generation writes for the job `name`.
std::string serviceOf(const std::string& name) {
  auto text = aw::buildServiceFile({"/usr/local/sbin/acmewright", "/etc/acmewright/config.json", name, {}});
  // A failed build is recorded and gives an empty text, so the test goes on without dereferencing
  // an error.
  EXPECT_TRUE(text) << name;
  return text ? *text : "";
}

Strings bases(const std::vector<aw::JobUnitFiles>& units) {
  Strings out;
  for (const auto& u : units) out.push_back(u.base);
  return out;
}

TEST(FindJobUnits, TheUnitsWhoseServiceRunsTheJobElseItsOwnBase) {
  TempDir tmp;
  tmp.write("units/acmewright-web.service", serviceOf("Web"));
  tmp.write("units/acmewright-web.timer", "t");
  // Two services run "web" while the base web runs "Web". Job names are compared with their case,
  // so "web" gets web-2 and web-3, and "Web" gets web alone.
  tmp.write("units/acmewright-web-2.service", serviceOf("web"));
  tmp.write("units/acmewright-web-3.service", serviceOf("web"));
  tmp.write("units/acmewright-hand.service", "[Service]\nExecStart=/bin/true\n");
  // This base is not accepted for the job events-flush although the text runs that job: the table
  // expects events-flush-2.
  tmp.write("units/acmewright-events-flush.service", serviceOf("events-flush"));
  tmp.write("units/acmewright-x.timer", serviceOf("x"));
  tmp.write("units/other-y.service", serviceOf("y"));
  struct Case {
    std::string job;
    Strings bases;
  };
  std::vector<Case> cases{
      {"Web", {"web"}},
      {"web", {"web-2", "web-3"}},
      // Its own base runs another job: none.
      {"WEB", {}},
      // No service runs them: the base their name gives.
      {"hand", {"hand"}},
      {"x", {"x"}},
      {"y", {"y"}},
      {"events-flush", {"events-flush-2"}},
  };
  std::string dir = tmp.path("units");
  for (const auto& c : cases) EXPECT_EQ(bases(aw::findJobUnits(dir, c.job)), c.bases) << c.job;
  auto web = aw::findJobUnits(dir, "web");
  // Guards the indexing below; the timer's name and path follow from the service's base, although
  // no web-2 timer was written.
  ASSERT_EQ(web.size(), 2u);
  EXPECT_EQ(web[0].service, "acmewright-web-2.service");
  EXPECT_EQ(web[0].timer, "acmewright-web-2.timer");
  EXPECT_EQ(web[0].servicePath, dir + "/acmewright-web-2.service");
  EXPECT_EQ(web[0].timerPath, dir + "/acmewright-web-2.timer");
  // A missing or blank directory holds no service: each name gets its own base.
  EXPECT_EQ(bases(aw::findJobUnits(tmp.path("none"), "WEB")), Strings{"web"});
  EXPECT_TRUE(aw::scanJobServices(" ").empty());
}

}  // namespace
