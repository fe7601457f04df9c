/*
 * Checks which systemd units belong to which job when job names differ only in case or in trailing
 * punctuation, and so lead to the same unit base. The first test tries to add, rename or import
 * such names and compares the store before and after. The others start from a store that already
 * holds a clashing pair: the fixture generates units once and remembers their text, and delete,
 * rename, logs and doctor must then keep to the units each job already has. The systemctl and
 * journalctl calls are read from the sandbox's records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"

namespace awtest {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The import file entry of an HTTP-01 job named `name`.
aw::ojson importEntry(const std::string& name) {
  return {{"name", name}, {"provider", "http"}, {"domains", {"x.example.org"}}, {"http_webroot", "/srv/x"}};
}

TEST(SharedUnits, NewNamesWhoseUnitsAnotherJobHasAreRefused) {
  struct Case {
    std::string what;
    Strings args;          // after the stored jobs web, api and events-flush
    aw::ojson importJobs;  // the import file's jobs when `args` imports
    std::string error;     // empty: accepted
  };
  auto addArgs = [](const std::string& name) {
    return Strings{"jobs", "add", name, "--provider", "http", "--domain", "x.example.org", "--http-webroot", "/srv/x"};
  };
  // The base is the name lowercased and without trailing punctuation, so "WEB.-" gives
  // acmewright-web. The plain base acmewright-events-flush is taken by the program's own timer, so
  // the job events-flush has the one ending in -2, and that is the one its clash reports. "web-2"
  // gives a base that no stored job has.
  std::vector<Case> cases{
      {.what = "add, case only",
       .args = addArgs("Web"),
       .error = "job Web would share the units acmewright-web of job web"},
      {.what = "add, trailing dot and dash",
       .args = addArgs("WEB.-"),
       .error = "job WEB.- would share the units acmewright-web of job web"},
      {.what = "add, the delivery base numbered",
       .args = addArgs("EVENTS-FLUSH"),
       .error = "job EVENTS-FLUSH would share the units acmewright-events-flush-2 of job events-flush"},
      {.what = "add, another base", .args = addArgs("web-2")},
      {.what = "rename onto another job's base",
       .args = {"jobs", "rename", "api", "wEb", "--skip-systemd"},
       .error = "job wEb would share the units acmewright-web of job web"},
      {.what = "rename within its own base", .args = {"jobs", "rename", "web", "WEB", "--skip-systemd"}},
      {.what = "import of a new job",
       .args = {"jobs", "import"},
       .importJobs = aw::ojson::array({importEntry("new"), importEntry("Api")}),
       .error = "job Api would share the units acmewright-api of job api"},
      {.what = "import of two new jobs sharing a base",
       .args = {"jobs", "import"},
       .importJobs = aw::ojson::array({importEntry("pair"), importEntry("PAIR")}),
       .error = "job PAIR would share the units acmewright-pair of job pair"},
      {.what = "import that overwrites its own job",
       .args = {"jobs", "import", "--overwrite"},
       .importJobs = aw::ojson::array({importEntry("web")})},
      {.what = "import replacing the job whose base it takes",
       .args = {"jobs", "import", "--replace"},
       .importJobs = aw::ojson::array({importEntry("API"), importEntry("events-flush")})},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    for (const auto* name : {"web", "api", "events-flush"}) storeJob(sb, scheduled(name));
    Strings args = c.args;
    // Only the import cases set this field; a default-constructed JSON value is null.
    if (!c.importJobs.is_null()) {
      sb.write("import.json", aw::ojson{{"jobs", c.importJobs}}.dump());
      // The path goes right after "jobs import" and before flags such as --overwrite.
      args.insert(args.begin() + 2, sb.path("import.json"));
    }
    std::string before = storeSnapshot(sb);
    auto r = sb.run(args);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      // An accepted command must really change the store, so a rename from "web" to "WEB" may not
      // pass as doing nothing.
      EXPECT_NE(storeSnapshot(sb), before) << c.what;
    } else {
      expectError(r, c.error);
      // A refusal is all or nothing: in the import of "new" and "Api" the first entry is fine and
      // comes first, yet it must not be stored either.
      EXPECT_EQ(storeSnapshot(sb), before) << c.what;
    }
  }
}

// A store made before such names were refused: Web (ID 1) and web (ID 2),
// whose units a generation numbered acmewright-web and acmewright-web-2, and api.
class LegacyPair : public ::testing::Test {
protected:
  // The order of the stores decides the numbering: Web comes first and gets the plain base, web
  // gets the one ending in -2. The units must be generated here because the tests check how later
  // commands treat files already on disk.
  void SetUp() override {
    storeJob(sb, scheduled("Web"));
    storeLegacyJob(sb, scheduled("web"));
    storeJob(sb, scheduled("api"));
    expectUnitsWritten(sb.run({"systemd", "generate", "--units-dir", sb.path("systemd"), "--binary", ACMEWRIGHT_BIN}),
                       "Web acmewright-web.timer\napi acmewright-api.timer\nweb acmewright-web-2.timer\n"
                       "events-flush acmewright-events-flush.timer\n"
                       "check acmewright-check.timer\n");
    // Every file's text is kept, so a later check can tell a file left alone from one that was
    // rewritten under the same name.
    for (const auto& f : entries(sb.path("systemd"))) generated[f] = sb.read("systemd/" + f);
  }

  // Expects the unit file `name` as the generation wrote it.
  void expectKept(const std::string& name) const { EXPECT_EQ(sb.read("systemd/" + name), generated.at(name)) << name; }

  Sandbox sb;
  // Unit file name to its text. Looking up a name that was never generated throws.
  std::map<std::string, std::string> generated;
};

TEST_F(LegacyPair, DeleteRemovesOnlyTheUnitsOfTheDeletedJob) {
  expectOK(sb.run({"jobs", "delete", "web", "--yes"}));
  // The timer goes first so that it cannot start the service again after the stop. systemd then
  // reloads, and the failed state of both units is cleared.
  EXPECT_EQ(sb.calls("systemctl"),
            (Strings{"disable --now acmewright-web-2.timer", "stop acmewright-web-2.service", "daemon-reload",
                     "reset-failed acmewright-web-2.service", "reset-failed acmewright-web-2.timer"}));
  EXPECT_EQ(entries(sb.path("systemd")),
            (Strings{"acmewright-api.service", "acmewright-api.timer", "acmewright-check.service",
                     "acmewright-check.timer", "acmewright-events-flush.service", "acmewright-events-flush.timer",
                     "acmewright-web.service", "acmewright-web.timer"}));
  for (const auto* f : {"acmewright-web.service", "acmewright-web.timer"}) expectKept(f);

  expectOK(sb.run({"jobs", "delete", "Web", "--yes"}));
  // Recorded calls add up over the runs of a sandbox. The first delete made five, at indexes 0 to
  // 4, so index 5 is the first call of this one.
  EXPECT_EQ(sb.calls("systemctl").at(5), "disable --now acmewright-web.timer");
  EXPECT_EQ(entries(sb.path("systemd")),
            (Strings{"acmewright-api.service", "acmewright-api.timer", "acmewright-check.service",
                     "acmewright-check.timer", "acmewright-events-flush.service", "acmewright-events-flush.timer"}));
}

TEST_F(LegacyPair, RenameMovesOnlyTheUnitsOfTheRenamedJob) {
  expectOK(sb.run({"jobs", "rename", "web", "other", "--binary", ACMEWRIGHT_BIN}), "renamed job web to other\n");
  // The new timer is enabled only after the reload, since systemd has to read the new unit files
  // first.
  EXPECT_EQ(sb.calls("systemctl"), (Strings{"disable --now acmewright-web-2.timer", "stop acmewright-web-2.service",
                                            "daemon-reload", "enable --now acmewright-other.timer"}));
  EXPECT_EQ(
      entries(sb.path("systemd")),
      (Strings{"acmewright-api.service", "acmewright-api.timer", "acmewright-check.service", "acmewright-check.timer",
               "acmewright-events-flush.service", "acmewright-events-flush.timer", "acmewright-other.service",
               "acmewright-other.timer", "acmewright-web.service", "acmewright-web.timer"}));
  for (const auto* f : {"acmewright-web.service", "acmewright-web.timer"}) expectKept(f);
  // The file name alone is not enough: the service must also renew the job under its new name.
  EXPECT_NE(sb.read("systemd/acmewright-other.service").find("\"renew\" \"other\"\n"), std::string::npos);
}

TEST_F(LegacyPair, RenameOfTheFirstLeavesTheNumberedUnitsOfTheOther) {
  // A generation now would give web the base acmewright-web: its units stay where they are instead.
  expectOK(sb.run({"jobs", "rename", "Web", "other", "--binary", ACMEWRIGHT_BIN}), "renamed job Web to other\n");
  EXPECT_EQ(sb.calls("systemctl"), (Strings{"disable --now acmewright-web.timer", "stop acmewright-web.service",
                                            "daemon-reload", "enable --now acmewright-other.timer"}));
  EXPECT_EQ(
      entries(sb.path("systemd")),
      (Strings{"acmewright-api.service", "acmewright-api.timer", "acmewright-check.service", "acmewright-check.timer",
               "acmewright-events-flush.service", "acmewright-events-flush.timer", "acmewright-other.service",
               "acmewright-other.timer", "acmewright-web-2.service", "acmewright-web-2.timer"}));
  // The numbered files must still match the generated text byte for byte, although the plain base
  // has just become free.
  for (const auto* f : {"acmewright-web-2.service", "acmewright-web-2.timer"}) expectKept(f);
}

TEST_F(LegacyPair, JournalOfEachJobIsItsOwnService) {
  struct Case {
    std::string job;
    Strings units;
  };
  // The name is trimmed but its case is kept, so " Web " means the job Web and not web.
  std::vector<Case> cases{
      {"web", {"acmewright-web-2.service"}},
      {" Web ", {"acmewright-web.service"}},
      {"api", {"acmewright-api.service"}},
      // Never generated: the units its name gives.
      {"new", {"acmewright-new.service"}},
  };
  for (const auto& c : cases) {
    // Clears the calls recorded for the previous case, otherwise the count below would exceed one
    // from the second case on.
    fs::remove(sb.path("fake/journalctl.argv"));
    expectOK(sb.run({"logs", "--source", "journal", "--job", c.job}));
    Strings want{"--no-pager", "--output", "short-iso", "--lines", "200"};
    for (const auto& u : c.units) want.insert(want.end(), {"--unit", u});
    auto calls = sb.fakeArgv("journalctl");
    ASSERT_EQ(calls.size(), 1u) << c.job;
    EXPECT_EQ(calls[0], want) << c.job;
  }
  // A name whose units run another job has no journal of its own to show.
  expectError(sb.run({"logs", "--source", "journal", "--job", "WEB"}),
              "read journal: job WEB has no units: acmewright-web.service runs another job");
}

TEST_F(LegacyPair, DoctorChecksEachJobAgainstItsOwnUnits) {
  // With Web disabled, a generation now would give web the units acmewright-web, which still run Web.
  expectStored(sb.run({"jobs", "update", "Web", "--enabled=false"}));
  auto r = sb.run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\njob web: service ok, timer ok, webroot missing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\njob Web: disabled\n"), std::string::npos) << r.out;
  // A mix-up of the two jobs would show up as a warning about one of these units. The prefix also
  // covers the names ending in -2.
  EXPECT_EQ(r.err.find("unit acmewright-web"), std::string::npos) << r.err;

  auto json = sb.run({"doctor", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  std::map<std::string, aw::ojson> jobs;
  auto doc = aw::ojson::parse(json.out);
  // Indexed by name so that the checks do not depend on the order of the report.
  for (const auto& j : doc["job_checks"]) jobs[j["name"].get<std::string>()] = j;
  EXPECT_EQ(jobs["web"]["service"]["file"], "acmewright-web-2.service");
  EXPECT_EQ(jobs["web"]["timer"]["file"], "acmewright-web-2.timer");

  // Web's units edited: only Web's check sees it.
  expectStored(sb.run({"jobs", "update", "Web", "--enabled=true"}));
  // A trailing comment changes no setting, but the text no longer matches what would be generated,
  // and that is enough for "stale".
  sb.write("systemd/acmewright-web.timer", generated.at("acmewright-web.timer") + "# edited\n");
  // Only web's service goes. Its timer stays, so the two halves of one job must be reported
  // separately.
  fs::remove(sb.path("systemd/acmewright-web-2.service"));
  r = sb.run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\njob Web: service ok, timer stale"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\njob web: service missing, timer ok"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace awtest
