/*
 * Checks what deleting and renaming a job do to the store, to the unit files and to systemd. Most
 * tests start from `UnitsOnDisk`, run one or more commands in its sandbox, and compare three
 * things: the directory listing, the recorded systemctl calls in order, and what the job commands
 * still show. The recorded calls add up within a sandbox, so a count or list covers everything run
 * so far unless the test empties the record. The remaining tests build a bare sandbox of their
 * own, for refusals and for jobs without generated units.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"
#include "support/systemd_syntax.hpp"

namespace awtest {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Jobs web (ID 1, with a run) and api (ID 2), and the units of both
// generated into the configuration's systemd_dir (systemd/).
class UnitsOnDisk : public ::testing::Test {
protected:
  // The order of storing matters: web comes first and gets ID 1, api gets ID 2, and one test
  // deletes api by that number.
  void SetUp() override {
    webId = storeJob(sb, scheduled("web"));
    storeJob(sb, scheduled("api"));
    recordRun(sb, "web", may1(10, 0, 0), true);
    expectUnitsWritten(
        sb.run({"systemd", "generate", "--units-dir", sb.path("systemd"), "--binary", ACMEWRIGHT_BIN}),
        "api acmewright-api.timer\nweb acmewright-web.timer\nevents-flush acmewright-events-flush.timer\ncheck "
        "acmewright-check.timer\n");
    // Kept after generation so that later checks can compare the service byte for byte.
    flushService = sb.read("systemd/acmewright-events-flush.service");
  }

  // Expects the event delivery units in `dir` exactly as generate wrote them: no job removal or rename touches them.
  void expectFlushUnitsKept(const std::string& dir = "systemd") const {
    // The service is compared by content, the timer only for being there.
    EXPECT_EQ(sb.read(dir + "/acmewright-events-flush.service"), flushService);
    EXPECT_TRUE(fs::exists(sb.path(dir + "/acmewright-events-flush.timer")));
  }

  // The job's JSON as `jobs show --json` prints it for `ref`.
  std::string shown(const std::string& ref) const {
    // On failure this returns the error text, so a test that searches it for a job's fields fails
    // and can print the reason.
    auto r = sb.run({"jobs", "show", ref, "--json"});
    return r.status == 0 ? r.out : r.err;
  }

  Sandbox sb;
  int64_t webId = 0;
  std::string flushService;
};

// `units` and the event delivery and check units, in name order.
Strings withFlushUnits(Strings units) {
  // `entries` returns sorted names and vectors compare by position, so the joined list must be
  // sorted as well. Two jobs with two units each and these four make the 8 files that several
  // tests count.
  units.insert(units.end(), {"acmewright-events-flush.service", "acmewright-events-flush.timer",
                             "acmewright-check.service", "acmewright-check.timer"});
  std::sort(units.begin(), units.end());
  return units;
}

// What is left in the directory once web and its two units are gone.
const Strings kApiUnits = withFlushUnits({"acmewright-api.service", "acmewright-api.timer"});

TEST_F(UnitsOnDisk, DeleteTakesTheUnitsDownThenDeletesTheJob) {
  expectOK(sb.run({"jobs", "delete", "web", "--yes"}));
  // The timer goes first so that it cannot start the service again once that is stopped. The files
  // are removed between `stop` and `daemon-reload`, so systemd reloads without them, and
  // `reset-failed` then clears any failed state left under the old names.
  EXPECT_EQ(sb.calls("systemctl"),
            (Strings{"disable --now acmewright-web.timer", "stop acmewright-web.service", "daemon-reload",
                     "reset-failed acmewright-web.service", "reset-failed acmewright-web.timer"}));
  EXPECT_EQ(entries(sb.path("systemd")), kApiUnits);
  expectFlushUnitsKept();
  expectError(sb.run({"jobs", "show", "web"}), "job web not found");
  // The run history stays.
  auto history = sb.run({"history", "--json"});
  ASSERT_EQ(history.status, 0);
  // The one run that `SetUp` recorded for web outlives its job.
  EXPECT_EQ(aw::json::parse(history.out).size(), 1u);
}

TEST_F(UnitsOnDisk, DeleteByIdOrFormerNameAndWithAFailingSystemctl) {
  renameJob(sb, webId, "www");
  // Only the timer gets the new name. The delete looks for units named after www, so
  // acmewright-web.service stays behind and is still in the listings below.
  fs::rename(sb.path("systemd/acmewright-web.timer"), sb.path("systemd/acmewright-www.timer"));
  RunOptions failing{.env = {{"FAKE_SYSTEMCTL_EXIT", "1"}}};
  // The old name is an alias of www now; its units are named after the stored name.
  expectOK(sb.run({"jobs", "delete", "web", "--yes"}, failing));
  EXPECT_EQ(sb.calls("systemctl").front(), "disable --now acmewright-www.timer");
  // All five calls are made although each exits with 1: a failing systemctl neither cuts the
  // sequence short nor fails the delete.
  EXPECT_EQ(sb.calls("systemctl").size(), 5u);
  EXPECT_EQ(entries(sb.path("systemd")),
            withFlushUnits({"acmewright-api.service", "acmewright-api.timer", "acmewright-web.service"}));
  expectError(sb.run({"jobs", "show", "www"}), "job www not found");
  // Here the argument is api's ID, not a name.
  expectOK(sb.run({"jobs", "delete", "2", "--yes"}));
  EXPECT_EQ(entries(sb.path("systemd")), withFlushUnits({"acmewright-web.service"}));
  expectFlushUnitsKept();
}

TEST_F(UnitsOnDisk, DeleteSkippingSystemdOrWithoutUnitFilesRunsNoSystemctl) {
  expectOK(sb.run({"jobs", "delete", "web", "--yes", "--skip-systemd"}));
  // The job is gone from the store, but all 8 unit files stay.
  EXPECT_EQ(entries(sb.path("systemd")).size(), 8u);
  // With its files gone, api has nothing to take down, so even a delete without `--skip-systemd`
  // must not call systemctl. The check below covers both deletes.
  fs::remove(sb.path("systemd/acmewright-api.service"));
  fs::remove(sb.path("systemd/acmewright-api.timer"));
  expectOK(sb.run({"jobs", "delete", "api", "--yes"}));
  EXPECT_EQ(sb.calls("systemctl"), Strings{});
  expectOK(sb.run({"jobs", "list", "--json"}), "[]\n");
}

TEST_F(UnitsOnDisk, UnitsDirectoryFromFlagVariableOrConfiguration) {
  // After the move, the configured directory no longer exists, and only a variable or flag can
  // lead to the units.
  fs::rename(sb.path("systemd"), sb.path("elsewhere"));
  // Neither the configuration's systemd_dir nor a variable pointing elsewhere finds the units.
  RunOptions env{.env = {{"ACMEWRIGHT_SYSTEMD_DIR", sb.path("none")}}};
  // Finding no units is not an error: the job is deleted and its files stay in the other
  // directory.
  expectOK(sb.run({"jobs", "delete", "api", "--yes"}, env));
  EXPECT_EQ(sb.calls("systemctl"), Strings{});
  EXPECT_EQ(entries(sb.path("elsewhere")).size(), 8u);
  // The variable, trimmed, and the flag do.
  RunOptions there{.env = {{"ACMEWRIGHT_SYSTEMD_DIR", " " + sb.path("elsewhere") + " "}}};
  // The delete above removed api from the store but not its units, so it is stored again to be
  // deleted together with them.
  storeJob(sb, scheduled("api"));
  expectOK(sb.run({"jobs", "delete", "api", "--yes"}, there));
  // The 8 files less api's service and timer.
  EXPECT_EQ(entries(sb.path("elsewhere")).size(), 6u);
  // `env` still names a directory that does not exist, so this passes only if the flag wins over
  // the variable.
  expectOK(sb.run({"jobs", "delete", "web", "--yes", "--units-dir", sb.path("elsewhere")}, env));
  EXPECT_EQ(entries(sb.path("elsewhere")), withFlushUnits({}));
  expectFlushUnitsKept("elsewhere");
  // Five calls for each of the two deletes that found units, and none for the first.
  EXPECT_EQ(sb.calls("systemctl").size(), 10u);
}

TEST_F(UnitsOnDisk, DeleteKeepsTheJobWhenAUnitFileCannotBeRemoved) {
  fs::remove(sb.path("systemd/acmewright-web.timer"));
  // A directory stands where the timer file was, and its child `keep` makes sure that it cannot be
  // removed as an empty one either.
  fs::create_directories(sb.path("systemd/acmewright-web.timer/keep"));
  expectError(
      sb.run({"jobs", "delete", "web", "--yes"}),
      "remove systemd units for job web: remove timer " + sb.path("systemd/acmewright-web.timer") + ": is a directory");
  // The sequence ends where the files are to be removed, before `daemon-reload`. The job is
  // deleted only after its units, so it is still stored and the delete can be repeated.
  EXPECT_EQ(sb.calls("systemctl"), (Strings{"disable --now acmewright-web.timer", "stop acmewright-web.service"}));
  EXPECT_NE(shown("web").find("\"name\": \"web\""), std::string::npos);
}

TEST(JobsDelete, RefusesWithoutYesBeforeReadingAnything) {
  Sandbox sb;
  storeJob(sb, scheduled("web"));
  sb.write("systemd/acmewright-web.timer", "t");
  std::string before = storeSnapshot(sb);
  // The second set of options names a configuration that does not exist, and one command names an
  // unknown job. Either would give a different error if the configuration or the store were
  // consulted before the check for `--yes`.
  for (const auto& opts : {RunOptions{}, RunOptions{.env = {{"ACMEWRIGHT_CONFIG_PATH", sb.path("missing.json")}}}}) {
    expectError(sb.run({"jobs", "delete", "web"}, opts), "refusing to delete without --yes");
    expectError(sb.run({"jobs", "delete", "nope", "--yes=false"}, opts), "refusing to delete without --yes");
  }
  EXPECT_EQ(storeSnapshot(sb), before);
  EXPECT_EQ(sb.read("systemd/acmewright-web.timer"), "t");
  EXPECT_EQ(sb.calls("systemctl"), Strings{});
}

TEST(JobsDelete, UnknownJobAndBadArguments) {
  Sandbox sb;
  storeJob(sb, scheduled("web"));
  expectError(sb.run({"jobs", "delete", "nope", "--yes"}), "job nope not found");
  // The newline in the name is printed as `\x0a`, followed by the `b`, which keeps the error on
  // one line.
  expectError(sb.run({"jobs", "delete", "we\nb", "--yes"}), "job we\\x0ab not found");
  expectError(sb.run({"jobs", "rename", "we\nb", "x"}), "job we\\x0ab not found");
  expectError(sb.run({"jobs", "delete", "--yes"}), "accepts 1 arg(s), received 0");
  // The job web exists here, so the error comes from the configuration alone.
  expectError(sb.run({"jobs", "delete", "--yes", "--config", sb.path("missing.json"), "web"}),
              "config load failed: read config: open " + sb.path("missing.json") + ": no such file or directory");
  EXPECT_EQ(sb.calls("systemctl"), Strings{});
}

TEST_F(UnitsOnDisk, RenameMovesTheUnitsAndKeepsIdHistoryAndOldName) {
  // The blanks around the new name are trimmed. The job keeps its capitals as `Web.Main`, while
  // its unit files are named in lower case, acmewright-web.main.
  auto r = sb.run({"jobs", "rename", "web", " Web.Main "});
  expectOK(r, "renamed job web to Web.Main\n");
  // The old units are taken down before the new timer is enabled, with one `daemon-reload` between
  // them that covers both the removed and the written files. Unlike a delete, a rename makes no
  // `reset-failed` calls.
  EXPECT_EQ(sb.calls("systemctl"), (Strings{"disable --now acmewright-web.timer", "stop acmewright-web.service",
                                            "daemon-reload", "enable --now acmewright-web.main.timer"}));
  EXPECT_EQ(entries(sb.path("systemd")), withFlushUnits({"acmewright-api.service", "acmewright-api.timer",
                                                         "acmewright-web.main.service", "acmewright-web.main.timer"}));
  expectFlushUnitsKept();
  // The service passes the job's name as stored, capitals included, not the lower-case form used
  // in the file name.
  EXPECT_NE(sb.read("systemd/acmewright-web.main.service").find("\"renew\" \"Web.Main\"\n"), std::string::npos);
  // The old name is an alias: it shows the renamed job with its ID.
  std::string job = shown("web");
  // The comma ends the number, so ID 1 does not also match 10 or 12.
  EXPECT_NE(job.find("\"id\": " + std::to_string(webId) + ","), std::string::npos) << job;
  EXPECT_NE(job.find("\"name\": \"Web.Main\""), std::string::npos) << job;
  EXPECT_EQ(shown("Web.Main"), job);
  // The run was recorded under web and must be found under the new name.
  auto history = sb.run({"history", "Web.Main", "--json"});
  ASSERT_EQ(history.status, 0);
  EXPECT_EQ(aw::json::parse(history.out).size(), 1u);
}

TEST_F(UnitsOnDisk, RenameByIdSkippingSystemdAndToTheSameName) {
  // The job is given by ID, yet the message prints its stored name.
  expectOK(sb.run({"jobs", "rename", std::to_string(webId), "www", "--skip-systemd"}), "renamed job web to www\n");
  EXPECT_EQ(sb.calls("systemctl"), Strings{});
  EXPECT_EQ(entries(sb.path("systemd")).size(), 8u);
  // The same name: the store does not change, the units are taken down and brought back.
  expectOK(sb.run({"jobs", "rename", "api", "api", "--binary", "/opt/acmewright"}), "renamed job api to api\n");
  EXPECT_EQ(sb.calls("systemctl"), (Strings{"disable --now acmewright-api.timer", "stop acmewright-api.service",
                                            "daemon-reload", "enable --now acmewright-api.timer"}));
  // The unit is written anew with the given program, so a rename to the same name can also serve
  // to change the binary.
  EXPECT_NE(sb.read("systemd/acmewright-api.service").find("ExecStart=\"/opt/acmewright\""), std::string::npos);
  expectFlushUnitsKept();
}

// Units generated for a binary of the administrator's choosing keep it
// through a rename: without --binary each rewritten unit starts the program
// its service started, the renamed job's that of its old service.
TEST_F(UnitsOnDisk, RenameKeepsEachUnitsOwnBinaryUnlessOneIsGiven) {
  const std::string own = sb.path("opt/acmewright");
  fs::create_directories(sb.path("opt"));
  fs::copy_file(ACMEWRIGHT_BIN, own);
  expectUnitsWritten(
      sb.run({"systemd", "generate", "--units-dir", sb.path("systemd"), "--binary", own}),
      "api acmewright-api.timer\nweb acmewright-web.timer\nevents-flush acmewright-events-flush.timer\ncheck "
      "acmewright-check.timer\n");
  // api's service was generated for the sandbox's binary apart from the rest.
  std::string api = sb.read("systemd/acmewright-api.service");
  // Leaves two services that start different programs, so a rename that wrote one program into
  // every unit would be noticed.
  api.replace(api.find(own), own.size(), ACMEWRIGHT_BIN);
  sb.write("systemd/acmewright-api.service", api);
  // Cuts `ExecStart` just before the quote that closes the program. The result keeps its opening
  // quote only, as in `"/opt/x/acmewright`, which is why the expected values below have no closing
  // one. A unit without `ExecStart` gives an empty string.
  auto program = [&](const std::string& unit) {
    auto exec = unitValues(sb.read("systemd/" + unit), "ExecStart");
    return exec.empty() ? std::string() : exec[0].substr(0, exec[0].find("\" \"--config"));
  };

  expectOK(sb.run({"jobs", "rename", "web", "web2"}), "renamed job web to web2\n");
  EXPECT_EQ(program("acmewright-web2.service"), "\"" + own);
  // The renaming of web leaves api's service the same to the byte, its differing program included.
  EXPECT_EQ(sb.read("systemd/acmewright-api.service"), api);

  // A given binary goes into every job's rewritten service, so api's changes too although only
  // web2 is renamed.
  expectOK(sb.run({"jobs", "rename", "web2", "web3", "--binary", "/opt/x/acmewright"}), "renamed job web2 to web3\n");
  EXPECT_EQ(program("acmewright-web3.service"), "\"/opt/x/acmewright");
  EXPECT_EQ(program("acmewright-api.service"), "\"/opt/x/acmewright");
}

// A rename whose store step was done but not its unit step (killed in
// between, or with --skip-systemd) is finished by the same rename run again:
// the units that still run a former name of the job are its old units.
TEST_F(UnitsOnDisk, TheSameRenameAgainFinishesTheUnitStep) {
  // `again` holds the arguments of the second rename, and `out` what that one prints.
  struct Case {
    std::string from, to;
    Strings again;
    std::string out;
  };
  // The first case repeats the command with the old name, now an alias. The second gives the new
  // name twice, so the old name appears nowhere in the command and has to come from the store or
  // the units.
  for (const Case& c : {Case{"web", "web2", {"jobs", "rename", "web", "web2"}, "renamed job web to web2\n"},
                        Case{"api", "api2", {"jobs", "rename", "api2", "api2"}, "renamed job api2 to api2\n"}}) {
    SCOPED_TRACE(c.from);
    // Empties the record so that the second case does not see the calls of the first.
    sb.write("fake/systemctl.calls", "");
    // Does the store step alone and leaves the units under the old name, as an interrupted rename
    // would.
    expectOK(sb.run({"jobs", "rename", c.from, c.to, "--skip-systemd"}),
             "renamed job " + c.from + " to " + c.to + "\n");
    expectOK(sb.run(c.again), c.out);
    // The calls take down the former name's units and enable the new one's, just as an
    // uninterrupted rename does.
    EXPECT_EQ(sb.calls("systemctl"),
              (Strings{"disable --now acmewright-" + c.from + ".timer", "stop acmewright-" + c.from + ".service",
                       "daemon-reload", "enable --now acmewright-" + c.to + ".timer"}));
    EXPECT_FALSE(fs::exists(sb.path("systemd/acmewright-" + c.from + ".service")));
    EXPECT_FALSE(fs::exists(sb.path("systemd/acmewright-" + c.from + ".timer")));
    EXPECT_NE(sb.read("systemd/acmewright-" + c.to + ".service").find("\"renew\" \"" + c.to + "\"\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(sb.path("systemd/acmewright-" + c.to + ".timer")));
  }
  expectFlushUnitsKept();
}

TEST(JobsRename, WithoutUnitFilesOrForADisabledJob) {
  Sandbox sb;
  storeJob(sb, scheduled("web"));
  storeJob(sb, httpJob("off", {.enabled = false, .schedule = "03:15"}));
  expectOK(sb.run({"jobs", "rename", "web", "web2"}), "renamed job web to web2\n");
  EXPECT_EQ(sb.calls("systemctl"), Strings{});
  // A job that had no units gets none from being renamed, even though it is enabled and has a
  // schedule.
  EXPECT_EQ(entries(sb.path("systemd")), Strings{});

  // A lone timer is enough to count as units on disk; the service is stopped all the same.
  sb.write("systemd/acmewright-off.timer", "old");
  expectOK(sb.run({"jobs", "rename", "off", "off2"}), "renamed job off to off2\n");
  // There is no `enable` at the end, because a disabled job's units are not written back.
  EXPECT_EQ(sb.calls("systemctl"),
            (Strings{"disable --now acmewright-off.timer", "stop acmewright-off.service", "daemon-reload"}));
  // The files of web2 come from this second rename: once units were found, those of the enabled
  // jobs are written, not only those of the renamed one.
  EXPECT_EQ(entries(sb.path("systemd")), (Strings{"acmewright-web2.service", "acmewright-web2.timer"}));
}

TEST_F(UnitsOnDisk, RenameWarnsWhenTheNewUnitsCannotBeWritten) {
  // A filled directory in the place of the new service file makes the final step of writing it
  // fail.
  fs::create_directories(sb.path("systemd/acmewright-www.service/keep"));
  auto r = sb.run({"jobs", "rename", "web", "www"});
  // The store already has the new name by then, so the command reports success and the unit
  // failure is only a warning.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "renamed job web to www\n");
  // `rfind` from position 0 tests for a prefix. The rest of the message holds details of the
  // failed step and is left open, but it must still fit on one line.
  EXPECT_EQ(r.err.rfind("WARN: systemd unit sync failed after rename: write service " +
                            sb.path("systemd/acmewright-www.service") + ": rename ",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  // The old units are gone before the new ones are written and are not brought back, and the calls
  // end before `daemon-reload`.
  EXPECT_FALSE(fs::exists(sb.path("systemd/acmewright-web.timer")));
  EXPECT_FALSE(fs::exists(sb.path("systemd/acmewright-web.service")));
  EXPECT_EQ(sb.calls("systemctl"), (Strings{"disable --now acmewright-web.timer", "stop acmewright-web.service"}));
  EXPECT_NE(shown("www").find("\"name\": \"www\""), std::string::npos);
}

TEST_F(UnitsOnDisk, RenameRefusals) {
  std::string before = storeSnapshot(sb);
  struct Case {
    Strings args;
    std::string error;
  };
  // A leading dot or underscore is refused although both characters are in the printed set, since
  // that set does not hold for the first one. The newline is shown as `\n` inside the quotes, and
  // 128 characters are one too many.
  std::vector<Case> cases{
      {{"nope", "x"}, "job nope not found"},
      {{"web", ".hidden"}, "invalid job name \".hidden\" (use [A-Za-z0-9._-])"},
      {{"web", "_x"}, "invalid job name \"_x\" (use [A-Za-z0-9._-])"},
      {{"web", "a b"}, "invalid job name \"a b\" (use [A-Za-z0-9._-])"},
      {{"web", "web\nExecStartPre=/bin/evil"},
       "invalid job name \"web\\nExecStartPre=/bin/evil\" (use [A-Za-z0-9._-])"},
      {{"web", std::string(128, 'a')}, "invalid job name \"" + std::string(128, 'a') + "\" (use [A-Za-z0-9._-])"},
      {{"web", "api"}, "job api already exists"},
      {{"web"}, "accepts 2 arg(s), received 1"},
  };
  for (const auto& c : cases) {
    Strings args{"jobs", "rename"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expectError(sb.run(args), c.error);
  }
  // All refusals ran in the same sandbox, so one comparison at the end shows that none of them
  // changed the store, called systemctl or touched a file.
  EXPECT_EQ(storeSnapshot(sb), before);
  EXPECT_EQ(sb.calls("systemctl"), Strings{});
  EXPECT_EQ(entries(sb.path("systemd")).size(), 8u);
  // The longest name accepted, one character shorter than the one refused above.
  expectOK(sb.run({"jobs", "rename", "web", std::string(127, 'a'), "--skip-systemd"}),
           "renamed job web to " + std::string(127, 'a') + "\n");
}

}  // namespace
}  // namespace awtest
