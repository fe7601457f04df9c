#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_fixtures.hpp"

// What lego said of itself is asked once per program file: the runs after
// the first ask nothing until the file changes; doctor always asks.

namespace awtest {
namespace {

// A sandbox with the HTTP job "web" and no post hook.
struct LegoAnswers {
  Sandbox sb;

  LegoAnswers() {
    sb.global["post_hook"] = " ";
    sb.writeConfig();
    sb.write("acmewright.env", "", 0600);
    auto stored = aw::insertJob(OneShotDb(sb.statePath()), httpRunJob("web", {"web.example.org"}));
    EXPECT_TRUE(stored) << stored.error().text();
  }

  // Rewrites the fake lego with one more line, as an upgrade replaces it.
  void replaceLego() const { sb.write("fakebin/lego", sb.read("fakebin/lego") + "# upgraded\n", 0755); }
  // Gives the fake lego another modification time and nothing else.
  void touchLego() const {
    auto p = std::filesystem::path(sb.path("fakebin/lego"));
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - std::chrono::hours(1));
  }
};

TEST(LegoAnswers, AskedOncePerProgramFile) {
  const std::string dev = "lego version dev linux/amd64\n";
  struct Step {
    std::vector<std::string> command;  // what runs
    std::function<void(const LegoAnswers&)> before;
  };
  struct Case {
    const char* name;
    std::string version;    // fake/lego.version; empty: the fake's own
    std::string probeExit;  // FAKE_LEGO_PROBE_EXIT
    std::vector<Step> steps;
    std::string wantProbes;  // fake/lego.probes after every step
  } cases[] = {
      {.name = "three runs of a lego that names its version",
       .steps = {{{"renew", "web"}, {}}, {{"renew", "web"}, {}}, {{"issue", "web"}, {}}},
       .wantProbes = "--version\n"},
      {.name = "a dev build: --help once too",
       .version = dev,
       .steps = {{{"renew", "web"}, {}}, {{"renew", "web"}, {}}},
       .wantProbes = "--version\n--help\n"},
      {.name = "a lego that answers neither is asked by every run",
       .probeExit = "3",
       .steps = {{{"renew", "web"}, {}}, {{"renew", "web"}, {}}},
       .wantProbes = "--version\n--help\n--version\n--help\n"},
      {.name = "a replaced program file is asked again",
       .steps = {{{"renew", "web"}, {}},
                 {{"renew", "web"}, [](const LegoAnswers& t) { t.replaceLego(); }},
                 {{"renew", "web"}, {}}},
       .wantProbes = "--version\n--version\n"},
      {.name = "a new modification time alone is asked again",
       .steps = {{{"renew", "web"}, {}}, {{"renew", "web"}, [](const LegoAnswers& t) { t.touchLego(); }}},
       .wantProbes = "--version\n--version\n"},
      {.name = "doctor asks afresh, and a run after it still finds the answer",
       .steps = {{{"renew", "web"}, {}}, {{"doctor"}, {}}, {{"renew", "web"}, {}}},
       .wantProbes = "--version\n--version\n"},
  };
  for (const auto& c : cases) {
    LegoAnswers t;
    if (!c.version.empty()) t.sb.write("fake/lego.version", c.version);
    for (const auto& step : c.steps) {
      if (step.before) step.before(t);
      auto r = t.sb.run(step.command, {.env = {{"FAKE_LEGO_PROBE_EXIT", c.probeExit}}});
      if (step.command.front() != "doctor") {
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      }
    }
    EXPECT_EQ(t.sb.read("fake/lego.probes"), c.wantProbes) << c.name;
  }
}

// The remembered answer decides the family as the asked one did: a lego 5
// found out by its first run gets lego 5's command line from the second on.
TEST(LegoAnswers, TheRememberedFamilyShapesTheCommandLine) {
  LegoAnswers t;
  Sandbox& sb = t.sb;
  sb.useLego5();
  for (int i = 0; i < 2; ++i) {
    auto r = sb.run({"issue", "web"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(sb.legoArgv().empty());
    EXPECT_EQ(sb.legoArgv().back().front(), "run") << i;
  }
  EXPECT_EQ(sb.read("fake/lego.probes"), "--version\n");
}

}  // namespace
}  // namespace awtest
