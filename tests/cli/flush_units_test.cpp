// The event delivery units: `systemd generate` writes them beside the jobs'
// units, systemd accepts them, doctor checks them, and no job's units ever
// take their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "cli/golden.hpp"
#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"
#include "support/systemd_syntax.hpp"
#include "sys/process.hpp"

namespace awtest {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Each test of this fixture starts with one stored, scheduled job, web. Without an enabled job
// generate would write no units, the delivery pair included, and doctor would not mention them.
class FlushUnits : public ::testing::Test {
protected:
  FlushUnits() {
    // The state database outside the fixed writable directories, as in every sandbox.
    storeJob(sb, scheduled("web"));
  }

  // Hands back the raw result, so a caller can match the whole listing or only the status. The
  // default is the binary under test, which lets a test run the ExecStart that was written.
  RunResult generate(const std::string& binary = ACMEWRIGHT_BIN) const {
    return sb.run({"systemd", "generate", "--units-dir", sb.path("systemd"), "--binary", binary});
  }

  Sandbox sb;
};

TEST_F(FlushUnits, GenerateWritesThemAndSystemdAcceptsThem) {
  // The jobs come first in the listing, then the two pairs that belong to no job; each line is a
  // name and its timer.
  expectUnitsWritten(
      generate(),
      "web acmewright-web.timer\nevents-flush acmewright-events-flush.timer\ncheck acmewright-check.timer\n");
  const std::string d = sb.dir();
  // The service text holds this sandbox's directory and the binary's path, so the golden text
  // needs both filled in; the timer holds neither and is compared as it stands.
  EXPECT_EQ(sb.read("systemd/acmewright-events-flush.service"),
            golden("events-flush.service", {{"@SANDBOX@", d}, {"@BINARY@", ACMEWRIGHT_BIN}}));
  EXPECT_EQ(sb.read("systemd/acmewright-events-flush.timer"), golden("events-flush.timer"));
  EXPECT_EQ(fileMode(sb.path("systemd/acmewright-events-flush.service")), 0644);
  EXPECT_EQ(fileMode(sb.path("systemd/acmewright-events-flush.timer")), 0644);

  // Started as systemd starts it, on a host without webhooks it does nothing and says nothing.
  auto argv = systemdExecArgv(unitValues(sb.read("systemd/acmewright-events-flush.service"), "ExecStart").at(0));
  ASSERT_TRUE(argv);
  auto flush = runProgram(*argv, {"PATH=/usr/bin:/bin", "LANG=C"});
  EXPECT_EQ(flush.status, 0) << flush.err;
  EXPECT_EQ(flush.out + flush.err, "");

  // GTEST_SKIP leaves the test at once, so the checks that need no systemd-analyze stand above it
  // and still count where the tool is not installed.
  if (!aw::lookPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  auto r = runProgram({"systemd-analyze", "verify", sb.path("systemd/acmewright-events-flush.service"),
                       sb.path("systemd/acmewright-events-flush.timer")},
                      {"PATH=/usr/bin:/bin", "LANG=C"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // verify can print a warning about a unit and still exit with 0, so its output is searched too.
  // A line fails the test only if it names the flush units; remarks on other units are let pass.
  std::istringstream lines(r.out + r.err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line.find("acmewright-events-flush"), std::string::npos) << line;
}

TEST_F(FlushUnits, DoctorReportsThemOkMissingOrStale) {
  auto doctor = [&] { return sb.run({"doctor"}); };
  // Matches whole lines only. The line feed put before the text lets its first line match too, and
  // the one after the line keeps a longer line from passing: "events_flush: service ok, timer ok"
  // is not found in a line that goes on after "ok".
  auto hasLine = [](const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
  };
  auto r = doctor();
  EXPECT_TRUE(hasLine(r.out, "events_flush: service missing, timer missing")) << r.out;
  EXPECT_NE(r.err.find("WARN: event delivery: unit acmewright-events-flush.timer is missing; run systemd generate\n"),
            std::string::npos)
      << r.err;

  ASSERT_EQ(generate().status, 0);
  r = doctor();
  EXPECT_TRUE(hasLine(r.out, "events_flush: service ok, timer ok")) << r.out;
  EXPECT_EQ(r.err.find("event delivery"), std::string::npos) << r.err;

  // A service written for another binary is still what generate writes for that binary.
  ASSERT_EQ(generate("/opt/aw/acmewright").status, 0);
  EXPECT_TRUE(hasLine(doctor().out, "events_flush: service ok, timer ok"));

  const std::string service = "systemd/acmewright-events-flush.service";
  // One added comment line, which systemd ignores, is enough to make the service stale. The timer
  // is removed in the same step so that one report has to show two different states.
  sb.write(service, sb.read(service) + "# edited\n");
  fs::remove(sb.path("systemd/acmewright-events-flush.timer"));
  r = doctor();
  EXPECT_TRUE(hasLine(r.out, "events_flush: service stale, timer missing")) << r.out;
  EXPECT_NE(r.err.find("WARN: event delivery: unit acmewright-events-flush.service is stale; run systemd generate\n"),
            std::string::npos)
      << r.err;

  auto json = sb.run({"doctor", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto flush = aw::json::parse(json.out)["events_flush"];
  EXPECT_EQ(flush["service"]["file"], "acmewright-events-flush.service");
  EXPECT_EQ(flush["service"]["state"], "stale");
  EXPECT_EQ(flush["timer"]["state"], "missing");
  EXPECT_TRUE(flush["units_error"].is_null());

  // Without an enabled job generate writes no unit at all: doctor does not ask for these.
  expectStored(sb.run({"jobs", "update", "web", "--enabled=false"}));
  r = doctor();
  EXPECT_EQ(r.out.find("events_flush"), std::string::npos) << r.out;
  EXPECT_TRUE(aw::json::parse(sb.run({"doctor", "--json"}).out)["events_flush"].is_null());
}

// The plain name for this job's units would be acmewright-events-flush, which the delivery units
// hold, so the job gets the suffix -2. The listing therefore has two events-flush lines: the
// job's, with -2, and further down the delivery timer.
TEST(FlushUnitNames, AJobNamedLikeThemGetsItsOwnUnits) {
  Sandbox sb;
  storeJob(sb, scheduled("events-flush"));
  storeJob(sb, scheduled("web"));
  expectUnitsWritten(sb.run({"systemd", "generate", "--units-dir", sb.path("systemd"), "--binary", ACMEWRIGHT_BIN}),
                     "events-flush acmewright-events-flush-2.timer\nweb acmewright-web.timer\n"
                     "events-flush acmewright-events-flush.timer\ncheck acmewright-check.timer\n");
  // Both services carry events-flush in their file names, so the command inside tells them apart:
  // "renew" with the job's name here, "events" "flush" in the delivery service.
  EXPECT_NE(sb.read("systemd/acmewright-events-flush-2.service").find("\"renew\" \"events-flush\"\n"),
            std::string::npos);
  // Kept as the reference for the comparisons after the rename and after the deletion.
  const std::string flushService = sb.read("systemd/acmewright-events-flush.service");
  EXPECT_NE(flushService.find("\"events\" \"flush\"\n"), std::string::npos);

  // Deleting or renaming that job moves its own units only.
  expectOK(sb.run({"jobs", "rename", "events-flush", "hooks"}), "renamed job events-flush to hooks\n");
  // The whole list of calls is compared, so one that touched acmewright-events-flush.timer would
  // fail here. The old timer is disabled and the old service stopped before the reload, and the
  // new timer is enabled after it.
  EXPECT_EQ(sb.calls("systemctl"),
            (Strings{"disable --now acmewright-events-flush-2.timer", "stop acmewright-events-flush-2.service",
                     "daemon-reload", "enable --now acmewright-hooks.timer"}));
  EXPECT_EQ(sb.read("systemd/acmewright-events-flush.service"), flushService);
  // Going back to the old name must lead to -2 again, because the delivery units still hold the
  // plain name.
  expectOK(sb.run({"jobs", "rename", "hooks", "events-flush"}), "renamed job hooks to events-flush\n");
  EXPECT_TRUE(fs::exists(sb.path("systemd/acmewright-events-flush-2.service")));
  expectOK(sb.run({"jobs", "delete", "events-flush", "--yes"}));
  EXPECT_FALSE(fs::exists(sb.path("systemd/acmewright-events-flush-2.service")));
  EXPECT_FALSE(fs::exists(sb.path("systemd/acmewright-events-flush-2.timer")));
  EXPECT_EQ(sb.read("systemd/acmewright-events-flush.service"), flushService);
  EXPECT_TRUE(fs::exists(sb.path("systemd/acmewright-events-flush.timer")));
}

}  // namespace
}  // namespace awtest
