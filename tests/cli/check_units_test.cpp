// The certificate check units: `systemd generate` writes them beside the
// jobs' units, systemd accepts them, the service may write the metrics file,
// doctor checks them, and no job's units ever take their names.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/golden.hpp"
#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"
#include "support/systemd_syntax.hpp"
#include "sys/process.hpp"

namespace awtest {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The newline put in front of the text lets its first line match like any other. The match needs a
// newline after the line too, so in "a\nb" the line "a" is found and "b" is not, and a line that
// merely begins with the wanted words does not count.
bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class CheckUnits : public ::testing::Test {
protected:
  // Storing the job before each test body gives the generated set a job's units beside those of
  // the check.
  CheckUnits() { storeJob(sb, scheduled("web")); }

  // The default is the binary under test because the first test later runs the ExecStart line it
  // finds in the unit.
  RunResult generate(const std::string& binary = ACMEWRIGHT_BIN) const {
    return sb.run({"systemd", "generate", "--units-dir", sb.path("systemd"), "--binary", binary});
  }

  Sandbox sb;
};

TEST_F(CheckUnits, GenerateWritesThemAndSystemdAcceptsThem) {
  sb.global["metrics_textfile"] = sb.path("metrics/acmewright.prom");
  sb.writeConfig();
  // Each printed line pairs a label with its timer, the jobs' units first and the check last.
  expectUnitsWritten(generate(),
                     "web acmewright-web.timer\nevents-flush acmewright-events-flush.timer\n"
                     "check acmewright-check.timer\n");
  const std::string d = sb.dir();
  std::string service = sb.read("systemd/acmewright-check.service");
  // Whole lines are compared, so an extra path in ReadWritePaths fails as surely as an absent one.
  // The service gets the directory of the metrics file, not the file. The "-" before a path makes
  // systemd ignore the path when it does not exist.
  for (const std::string& line : Strings{
           "Description=acmewright certificate check",
           "Type=oneshot",
           "ExecStart=\"" ACMEWRIGHT_BIN "\" \"--config\" \"" + d + "/config.json\" \"check\" \"--start-renewals\"",
           // WARNING and CRITICAL are the check's findings, not its failure.
           "SuccessExitStatus=1 2",
           "ReadWritePaths=-" + d + "/state -" + d + "/metrics",
       })
    EXPECT_TRUE(hasLine(service, line)) << line << "\n" << service;
  // The service text holds the sandbox's path, so it is checked line by line above; the timer can
  // be compared in full.
  EXPECT_EQ(sb.read("systemd/acmewright-check.timer"), golden("check.timer"));
  EXPECT_EQ(fileMode(sb.path("systemd/acmewright-check.service")), 0644);
  EXPECT_EQ(fileMode(sb.path("systemd/acmewright-check.timer")), 0644);

  // Without metrics_textfile the service writes to the state database's directory only.
  sb.global.erase("metrics_textfile");
  // A change to sb.global reaches the program through this write, so it has to come before the
  // next generate.
  sb.writeConfig();
  ASSERT_EQ(generate().status, 0);
  EXPECT_TRUE(hasLine(sb.read("systemd/acmewright-check.service"), "ReadWritePaths=-" + d + "/state"));

  // Started as systemd starts it, the check judges the job (no certificate issued yet: OK).
  auto argv = systemdExecArgv(unitValues(sb.read("systemd/acmewright-check.service"), "ExecStart").at(0));
  ASSERT_TRUE(argv);
  // The environment names no configuration file, so the check can find this sandbox's job through
  // the --config of ExecStart alone.
  auto check = runProgram(*argv, {"PATH=/usr/bin:/bin", "LANG=C"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "ACMEWRIGHT OK - 1 job: 1 ok | 'web'=U\n");

  // The skip stands after the other checks so that they still run on a host without
  // systemd-analyze.
  if (!aw::lookPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  auto r = runProgram({"systemd-analyze", "verify", sb.path("systemd/acmewright-check.service"),
                       sb.path("systemd/acmewright-check.timer")},
                      {"PATH=/usr/bin:/bin", "LANG=C"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The verifier can print a complaint and still exit with 0, so its output is searched as well.
  // Only lines naming the check's units count, since it may also speak of other units on the host.
  std::istringstream lines(r.out + r.err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line.find("acmewright-check"), std::string::npos) << line;
}

TEST_F(CheckUnits, DoctorReportsThemOkMissingOrStale) {
  auto r = sb.run({"doctor"});
  EXPECT_TRUE(hasLine(r.out, "certificate_check: service missing, timer missing")) << r.out;
  EXPECT_NE(r.err.find("WARN: certificate check: unit acmewright-check.timer is missing; run systemd generate\n"),
            std::string::npos)
      << r.err;

  ASSERT_EQ(generate().status, 0);
  r = sb.run({"doctor"});
  EXPECT_TRUE(hasLine(r.out, "certificate_check: service ok, timer ok")) << r.out;
  // The phrase with a space is how the warnings begin; the report on standard output spells it
  // certificate_check.
  EXPECT_EQ(r.err.find("certificate check"), std::string::npos) << r.err;

  // A metrics file set after generate changes what the service may write: stale.
  sb.global["metrics_textfile"] = sb.path("metrics/acmewright.prom");
  sb.writeConfig();
  // With the timer gone and the service outdated, one doctor run has to tell the two states apart.
  fs::remove(sb.path("systemd/acmewright-check.timer"));
  r = sb.run({"doctor"});
  EXPECT_TRUE(hasLine(r.out, "certificate_check: service stale, timer missing")) << r.out;
  EXPECT_NE(r.err.find("WARN: certificate check: unit acmewright-check.service is stale; run systemd generate\n"),
            std::string::npos)
      << r.err;
  auto units = aw::json::parse(sb.run({"doctor", "--json"}).out)["certificate_check"];
  EXPECT_EQ(units["service"]["file"], "acmewright-check.service");
  EXPECT_EQ(units["service"]["state"], "stale");
  EXPECT_EQ(units["timer"]["state"], "missing");
}

TEST(CheckUnitNames, AJobNamedCheckGetsItsOwnUnits) {
  // Both sets of units would like the name acmewright-check. The check keeps it and the job gets
  // the suffix -2, so the output has two lines labelled "check" that differ in their timer.
  Sandbox sb;
  storeJob(sb, scheduled("check"));
  expectUnitsWritten(sb.run({"systemd", "generate", "--units-dir", sb.path("systemd"), "--binary", ACMEWRIGHT_BIN}),
                     "check acmewright-check-2.timer\nevents-flush acmewright-events-flush.timer\n"
                     "check acmewright-check.timer\n");
  // The newline at the end of the pattern proves that the job's name is the last argument.
  EXPECT_NE(sb.read("systemd/acmewright-check-2.service").find("\"renew\" \"check\"\n"), std::string::npos);
  // Kept to compare with the file after the rename and after the deletion.
  const std::string checkService = sb.read("systemd/acmewright-check.service");
  EXPECT_NE(checkService.find("\"--config\" \"" + sb.dir() + "/config.json\" \"check\" \"--start-renewals\"\n"),
            std::string::npos);

  // Renaming or deleting that job moves its own units only.
  expectOK(sb.run({"jobs", "rename", "check", "probe"}), "renamed job check to probe\n");
  // The old timer is disabled and its service stopped before the reload, and the new timer is
  // enabled after it. The list is compared as a whole, so a call touching acmewright-check.timer
  // would fail here.
  EXPECT_EQ(sb.calls("systemctl"), (Strings{"disable --now acmewright-check-2.timer", "stop acmewright-check-2.service",
                                            "daemon-reload", "enable --now acmewright-probe.timer"}));
  EXPECT_EQ(sb.read("systemd/acmewright-check.service"), checkService);
  expectOK(sb.run({"jobs", "rename", "probe", "check"}), "renamed job probe to check\n");
  // Back under its old name the job gets the suffix again, because the plain name still belongs to
  // the check.
  EXPECT_TRUE(fs::exists(sb.path("systemd/acmewright-check-2.service")));
  expectOK(sb.run({"jobs", "delete", "check", "--yes"}));
  EXPECT_FALSE(fs::exists(sb.path("systemd/acmewright-check-2.service")));
  EXPECT_FALSE(fs::exists(sb.path("systemd/acmewright-check-2.timer")));
  EXPECT_EQ(sb.read("systemd/acmewright-check.service"), checkService);
  EXPECT_TRUE(fs::exists(sb.path("systemd/acmewright-check.timer")));
}

}  // namespace
}  // namespace awtest
