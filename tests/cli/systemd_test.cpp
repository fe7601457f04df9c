/*
 * Runs `systemd generate` on sandboxes with stored jobs and compares its exit status, output, unit
 * files and their modes with exact expectations. A fixture or test stores the jobs, edits the
 * sandbox's `global` settings and writes them out with `writeConfig`, then runs the command and
 * reads back the units directory. The first groups cover normal runs, warnings and failures. The
 * last group uses paths full of special characters and reads the units back as systemd would,
 * through `systemd-analyze verify` and through the test parsers, and then runs the command found
 * in ExecStart. Checks that need `systemd-analyze` or a user other than root are skipped where
 * they cannot run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

// A sandbox with three stored jobs: dns (godaddy, on-calendar), off (disabled) and web (http, 03:15).
class Generate : public ::testing::Test {
protected:
  Generate() {
    aw::JobConfig dns = dnsJob("dns");
    // The blanks around the expression are part of the test: the dns timer is compared with a
    // golden file, so what becomes of them is pinned down there.
    dns.onCalendar = " Mon..Fri *-*-* 02:30:00 ";
    storeJob(sb, dns);
    storeJob(sb, httpJob("off", {.enabled = false, .schedule = "01:00"}));
    storeJob(sb, scheduled("web"));
  }

  // `systemd generate` with `args`, the sandbox's units directory and the real binary.
  RunResult generate(Strings args = {}, const RunOptions& opts = {}) const {
    Strings all{"systemd", "generate", "--units-dir", sb.path("units"), "--binary", ACMEWRIGHT_BIN};
    // Extra arguments follow the defaults, so a test can add a flag such as `--dry-run`. The units
    // directory is always given by flag here, so a test of the environment variable alone has to
    // call `sb.run` itself.
    all.insert(all.end(), args.begin(), args.end());
    return sb.run(all, opts);
  }

  // GoogleTest builds a new fixture for each test, so an edit to this object's `global` settings
  // does not reach the next test.
  Sandbox sb;
};

// Two enabled jobs give two lines, followed by the events-flush and check timers, which belong to
// no job. The disabled job appears neither in the output nor among the files.
TEST_F(Generate, WritesTheUnitsOfEnabledJobs) {
  expectUnitsWritten(
      generate(),
      "dns acmewright-dns.timer\nweb acmewright-web.timer\nevents-flush acmewright-events-flush.timer\ncheck "
      "acmewright-check.timer\n");
  // Four timers with a service each make 4 * 2 = 8 files, the number that later tests check
  // without repeating the names.
  EXPECT_EQ(entries(sb.path("units")),
            (Strings{"acmewright-check.service", "acmewright-check.timer", "acmewright-dns.service",
                     "acmewright-dns.timer", "acmewright-events-flush.service", "acmewright-events-flush.timer",
                     "acmewright-web.service", "acmewright-web.timer"}));
  EXPECT_EQ(fileMode(sb.path("units")), 0755);
  for (const auto& f : entries(sb.path("units"))) EXPECT_EQ(fileMode(sb.path("units/" + f)), 0644) << f;

  // The sandbox, lock and binary paths depend on where the test runs, so the golden service file
  // holds placeholders that are replaced before the comparison. The timer holds no such path and
  // is compared as it is.
  const std::string d = sb.dir();
  EXPECT_EQ(sb.read("units/acmewright-web.service"),
            golden("job.service", {{"@SANDBOX@", d}, {"@LOCKDIR@", sb.lockDir()}, {"@BINARY@", ACMEWRIGHT_BIN}}));
  EXPECT_EQ(sb.read("units/acmewright-dns.timer"), golden("job.timer"));
  // The DNS job has no webroot to write to.
  EXPECT_EQ(unitValues(sb.read("units/acmewright-dns.service"), "ReadWritePaths")[1],
            "-" + d + "/lego -" + d + "/state -" + d + " -" + sb.lockDir() + " -" + d + "/secret");
  EXPECT_EQ(sb.calls("systemctl"), Strings{}) << "generate never runs systemctl";
}

TEST_F(Generate, DryRunPrintsTheSameAndWritesNothing) {
  expectOK(generate({"--dry-run"}),
           "dns acmewright-dns.timer\nweb acmewright-web.timer\nevents-flush acmewright-events-flush.timer\ncheck "
           "acmewright-check.timer\n");
  // The directory must be absent, not just empty, since creating it would already be a write.
  EXPECT_FALSE(fs::exists(sb.path("units")));
}

TEST_F(Generate, UnitsDirectoryFromTheEnvironmentOrTheFlag) {
  // The value has two blanks before the path and one after it. The units are then expected under
  // the plain path, so the program has to trim the variable.
  RunOptions env{.env = {{"ACMEWRIGHT_SYSTEMD_DIR", "  " + sb.path("from-env") + " "}}};
  expectUnitsWritten(
      sb.run({"systemd", "generate", "--binary", ACMEWRIGHT_BIN}, env),
      "dns acmewright-dns.timer\nweb acmewright-web.timer\nevents-flush acmewright-events-flush.timer\ncheck "
      "acmewright-check.timer\n");
  EXPECT_EQ(entries(sb.path("from-env")).size(), 8u);
  // Now both the variable and the flag name a directory, and the flag wins. The `from-env`
  // directory already holds 8 files from the first run, so only the count in `units` tells the two
  // apart.
  expectUnitsWritten(
      generate({}, env),
      "dns acmewright-dns.timer\nweb acmewright-web.timer\nevents-flush acmewright-events-flush.timer\ncheck "
      "acmewright-check.timer\n");
  EXPECT_EQ(entries(sb.path("units")).size(), 8u);
}

TEST_F(Generate, ExistingUnitFilesEndWith0644AndDisabledJobsKeepTheirs) {
  // Both files start with mode 0600. A write that kept the old mode would show in the enabled
  // job's file, and a change of content or mode would show in the disabled one's.
  sb.write("units/acmewright-web.service", "old\n", 0600);
  sb.write("units/acmewright-off.service", "old off\n", 0600);
  expectUnitsWritten(
      generate(),
      "dns acmewright-dns.timer\nweb acmewright-web.timer\nevents-flush acmewright-events-flush.timer\ncheck "
      "acmewright-check.timer\n");
  EXPECT_EQ(fileMode(sb.path("units/acmewright-web.service")), 0644);
  EXPECT_EQ(sb.read("units/acmewright-off.service"), "old off\n");
  EXPECT_EQ(fileMode(sb.path("units/acmewright-off.service")), 0600);
}

TEST_F(Generate, BinaryThatIsNotExecutableIsWarnedAbout) {
  // This calls `sb.run` directly because `generate` already passes the real binary. The path does
  // not exist, which is only a warning: the status stays 0 and all units are written.
  auto r = sb.run({"systemd", "generate", "--units-dir", sb.path("units"), "--binary", sb.path("missing/acmewright")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "dns acmewright-dns.timer\nweb acmewright-web.timer\nevents-flush acmewright-events-flush.timer\ncheck "
            "acmewright-check.timer\n");
  // The warning precedes the `systemctl enable` hint, and both go to stderr, so stdout stays a
  // plain list of names and timers. The hint names the timers in the same order as stdout.
  EXPECT_EQ(r.err, "WARN: binary " + sb.path("missing/acmewright") +
                       " is not an executable file; the generated services cannot start it\n"
                       "systemctl enable --now acmewright-dns.timer acmewright-web.timer "
                       "acmewright-events-flush.timer acmewright-check.timer\n");
  EXPECT_EQ(entries(sb.path("units")).size(), 8u);
}

// Each generated service has its own /tmp and /var/tmp (PrivateTmp=true): a
// lock_file there would give each job's runs a lock of their own, so generate
// and doctor warn, and generate still writes the units.
TEST_F(Generate, ALockFileUnderAPrivateTmpIsWarnedAbout) {
  // The last three cases must not warn. `/tmp/../run/acmewright/acmewright.lock` comes to a path
  // under /run, and `/var/tmpfiles` merely begins with the same letters as `/var/tmp`. A plain
  // prefix comparison would get both wrong: the path has to be normalised and compared by whole
  // components.
  const struct Case {
    std::string lockFile;
    std::string under;  // the directory named in the warning; empty: no warning
  } cases[] = {
      {.lockFile = "/tmp/acmewright.lock", .under = "/tmp"},
      {.lockFile = "/var/tmp/acmewright/run.lock", .under = "/var/tmp"},
      {.lockFile = "/tmp/../run/acmewright/acmewright.lock", .under = ""},
      {.lockFile = "/var/tmpfiles/acmewright.lock", .under = ""},
      {.lockFile = "/run/acmewright/acmewright.lock", .under = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lockFile);
    sb.global["lock_file"] = c.lockFile;
    sb.writeConfig();
    // Units left by the previous case would satisfy the check that the timer exists, so each case
    // starts without the directory.
    fs::remove_all(sb.path("units"));
    const std::string warning = c.under.empty()
                                    ? ""
                                    : "WARN: lock_file \"" + c.lockFile + "\" is under " + c.under +
                                          ": each generated service has "
                                          "its own " +
                                          c.under +
                                          " (PrivateTmp=true), so the runs of two jobs would not see each "
                                          "other's run lock; set lock_file outside /tmp and /var/tmp (the default is "
                                          "/run/acmewright/acmewright.lock)\n";
    auto r = generate();
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole of stderr is compared, so in the cases with an empty `warning` this also proves
    // that nothing but the hint is printed.
    EXPECT_EQ(r.err, warning +
                         "systemctl enable --now acmewright-dns.timer acmewright-web.timer "
                         "acmewright-events-flush.timer acmewright-check.timer\n");
    EXPECT_TRUE(fs::exists(sb.path("units/acmewright-web.timer"))) << "the units are written all the same";
    auto doctor = sb.run({"doctor"});
    EXPECT_EQ(doctor.status, 0) << doctor.err;
    // Doctor may have other things to say, so its stderr is searched, not compared whole. Both
    // sides are booleans: whether the warning was found and whether the case wants one.
    EXPECT_EQ(doctor.err.find("lock_file \"" + c.lockFile + "\" is under") != std::string::npos, !c.under.empty())
        << doctor.err;
  }
}

TEST(GenerateFailures, NoEnabledJobsOrMissingSchedule) {
  Sandbox sb;
  storeJob(sb, httpJob("off", {.enabled = false, .schedule = "01:00"}));
  expectError(sb.run({"systemd", "generate", "--units-dir", sb.path("units")}), "render failed: no enabled jobs");
  // The failed run still leaves the units directory behind, with nothing in it.
  EXPECT_TRUE(fs::is_directory(sb.path("units")));
  EXPECT_EQ(entries(sb.path("units")), Strings{});

  // The new job is enabled but has no schedule, so the error moves on from "no enabled jobs" to
  // the name of the job at fault. The disabled job still counts for nothing, though it has a
  // schedule.
  storeJob(sb, httpJob("web"));
  expectError(sb.run({"systemd", "generate", "--units-dir", sb.path("units")}), "render failed: web: missing schedule");
  // The job without a schedule is still stored, yet the message is about the configuration: a file
  // that cannot be read ends the run before the jobs are looked at.
  expectError(sb.run({"systemd", "generate", "--units-dir", sb.path("units"), "--config", sb.path("nope.json")}),
              "config load failed: read config: open " + sb.path("nope.json") + ": no such file or directory");
}

// Bad input ends with one error line and leaves the units directory as it was.
TEST(GenerateFailures, BadInputWritesNothing) {
  // The flags of one case; empty ones get the sandbox's units directory and the real binary.
  struct Flags {
    std::string unitsDir;
    std::string binary;
    Strings extra;
  };
  struct Case {
    std::string what;
    // Called once the valid job `web` is stored and before the command runs. It may change the
    // sandbox, and it returns the flags to use; a plain `Flags{}` means the bad input lies in the
    // stored job or the configuration.
    std::function<Flags(Sandbox&)> prepare;
    std::string error;  // "<sb>" stands for the sandbox directory
  };
  // The bad job is called `zzz` so that it comes after the valid `web`: jobs are listed by name,
  // as OddPaths shows by storing web first and finding it behind the others. If units were written
  // while the jobs were still being rendered, web's files would already be there when zzz fails,
  // and the check for an empty directory would catch it.
  std::vector<Case> cases{
      {"calendar with a line feed",
       [](Sandbox& sb) {
         // Unit files are read line by line, so a line feed in the value would end OnCalendar=
         // after `daily` and turn the rest into a directive of its own. Such a value must be
         // refused, not written.
         aw::JobConfig j = httpJob("zzz");
         j.onCalendar = "daily\nExecStartPre=/bin/sh -c evil";
         storeJob(sb, j);
         return Flags{};
       },
       "render failed: zzz: invalid systemd unit calendar: contains control character"},
      {"job name with a line feed",
       [](Sandbox& sb) {
         // The message shows the line feed as a backslash and an n, which keeps the error on one
         // line.
         storeJob(sb, httpJob("zzz\nExecStartPre=/bin/evil", {.schedule = "01:00"}));
         return Flags{};
       },
       "render failed: invalid job name \"zzz\\nExecStartPre=/bin/evil\" (use [A-Za-z0-9._-])"},
      {"lego path with a line feed",
       [](Sandbox& sb) {
         // A change to `global` reaches the command only through `writeConfig`. The setting
         // belongs to no single job, so the error names web, the job being rendered when the path
         // is met.
         sb.global["lego_path"] = sb.path("le\ngo");
         sb.writeConfig();
         return Flags{};
       },
       "render failed: web: invalid systemd unit lego path: contains control character"},
      {"webroot with a line feed",
       [](Sandbox& sb) {
         aw::JobConfig j = httpJob("zzz", {.schedule = "01:00"});
         j.httpWebroot = "/srv/www\n[Service]";
         storeJob(sb, j);
         return Flags{};
       },
       "render failed: zzz: invalid systemd unit http webroot: contains control character"},
      {"config path with a line feed",
       [](Sandbox& sb) {
         // The configuration is copied to the odd path so that it loads normally. The refusal then
         // has to come from rendering the path into a unit, not from a missing file.
         sb.write("con\nfig.json", sb.read("config.json"));
         return Flags{"", "", {"--config", sb.path("con\nfig.json")}};
       },
       "render failed: web: invalid systemd unit config path: contains control character"},
      {"binary with a line feed",
       [](Sandbox&) {
         return Flags{"", "/usr/bin/x\ny", {}};
       },
       "render failed: web: invalid systemd unit binary path: contains control character"},
      {"binary with a dollar",
       [](Sandbox&) {
         // The dollar sign is refused only in the program's own path. OddPaths keeps its
         // configuration under a directory with `$HOME` in its name, and that one is accepted as
         // an argument.
         return Flags{"", "/opt/$HOME/acmewright", {}};
       },
       "render failed: invalid binary path \"/opt/$HOME/acmewright\": systemd cannot start a program whose path "
       "holds a quote, a backslash or \"$\""},
      {"units directory below a file",
       [](Sandbox& sb) {
         // `config.json` is a regular file, so no directory can be made below it. The error names
         // that file and not the full path asked for, which is why this case and the next expect
         // the same text.
         return Flags{sb.path("config.json/units"), "", {}};
       },
       "render failed: mkdir <sb>/config.json: not a directory"},
      {"units directory that is a file",
       [](Sandbox& sb) {
         return Flags{sb.path("config.json"), "", {}};
       },
       "render failed: mkdir <sb>/config.json: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    storeJob(sb, scheduled("web"));
    std::string config = sb.read("config.json");
    Flags f = c.prepare(sb);
    Strings args{"systemd",     "generate",
                 "--units-dir", f.unitsDir.empty() ? sb.path("units") : f.unitsDir,
                 "--binary",    f.binary.empty() ? ACMEWRIGHT_BIN : f.binary};
    args.insert(args.end(), f.extra.begin(), f.extra.end());
    std::string want = c.error;
    // The sandbox directory is known only now, so the placeholder is filled in here. With a
    // sandbox at /tmp/x, `mkdir <sb>/config.json` becomes `mkdir /tmp/x/config.json`; 4 is the
    // length of `<sb>`.
    for (size_t p; (p = want.find("<sb>")) != std::string::npos;) want.replace(p, 4, sb.dir());
    expectError(sb.run(args), want);
    EXPECT_EQ(entries(sb.path("units")), Strings{});
  }
}

TEST(GenerateFailures, ReadOnlyUnitsDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory";
  Sandbox sb;
  storeJob(sb, scheduled("web"));
  // The directory has to exist beforehand, so that the command meets a read-only one instead of
  // creating its own.
  fs::create_directories(sb.path("units"));
  ::chmod(sb.path("units").c_str(), 0555);
  // The directory is read-only for this run alone. Its mode is put back before the checks, so that
  // anything left inside could still be deleted.
  auto r = sb.run({"systemd", "generate", "--units-dir", sb.path("units"), "--binary", ACMEWRIGHT_BIN});
  ::chmod(sb.path("units").c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // `rfind` with position 0 tests how the text begins. The message names a temporary file, the
  // unit's name with a dot in front and a varying suffix behind, so only the parts around that
  // suffix can be compared.
  EXPECT_EQ(r.err.rfind("render failed: write service " + sb.path("units/acmewright-web.service") + ": create " +
                            sb.path("units/.acmewright-web.service."),
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find(": permission denied\n"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_EQ(entries(sb.path("units")), Strings{});
}

// Paths with every character systemd's parsers treat specially.
const std::string kOdd = "odd dir \"dq\" 'sq' $HOME ${HOME} 100%n %% back\\slash \\n";

// A sandbox whose configuration, lego path, log and webroot live under kOdd,
// with a binary under a directory with blanks and "%", and three jobs.
class OddPaths : public ::testing::Test {
protected:
  OddPaths() {
    fs::create_directories(sb.path("bin dir %n 100%"));
    // The link lets the real program be started by a path with blanks and percent signs. It has a
    // directory of its own, not one under `kOdd`, because generate refuses quotes, backslashes and
    // dollar signs in the binary's path.
    fs::create_symlink(ACMEWRIGHT_BIN, binary());
    // `kOdd` ends in a backslash and the letter n, not in a line feed, which would be refused. If
    // a backslash went into a unit unescaped, systemd would read the pair back as a line feed and
    // the path would no longer match.
    fs::create_directories(sb.path(kOdd + "/www"));
    sb.global["lego_path"] = sb.path(kOdd + "/lego");
    sb.global["log_file"] = sb.path(kOdd + "/log/acmewright.log");
    sb.global["env_file"] = sb.path(kOdd + "/acmewright.env");
    sb.global["post_hook"] = " ";
    sb.writeConfig();
    // The copy is taken after `writeConfig`, so all settings have to be made above; a later change
    // to `global` would not be in the file the tests use.
    sb.write(kOdd + "/config.json", sb.read("config.json"), 0600);
    sb.write(kOdd + "/acmewright.env", "", 0600);
    storeJob(sb,
             httpJob("web", {.email = "admin@example.org", .webroot = sb.path(kOdd + "/www"), .schedule = "03:15"}));
    // The unit name is the job name in lower case without the trailing dash, so `Dns.Example-`
    // becomes `acmewright-dns.example`. The job `dns.example` arrives at the same name and gets
    // `acmewright-dns.example-2`.
    aw::JobConfig dns = dnsJob("Dns.Example-");
    dns.httpWebroot = "/var/www/Dns.Example-";  // kept, though DNS-01 has no use for it
    dns.onCalendar = "Mon..Fri *-*-* 02:30:00";
    storeJob(sb, dns);
    // A pair that only a store from before such names were refused holds: its units are numbered.
    storeLegacyJob(sb, httpJob("dns.example", {.schedule = "23:59:30"}));
  }

  [[nodiscard]] std::string binary() const { return sb.path("bin dir %n 100%/acmewright"); }
  [[nodiscard]] std::string config() const { return sb.path(kOdd + "/config.json"); }

  // The configuration is named by its path under `kOdd` because that path ends up in the units,
  // both as an argument of ExecStart and as an environment value.
  RunResult generate() const {
    return sb.run({"--config", config(), "systemd", "generate", "--units-dir", sb.path("units"), "--binary", binary()});
  }

  Sandbox sb;
};

TEST_F(OddPaths, SystemdAnalyzeVerifyAcceptsEveryUnit) {
  if (!aw::lookPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  expectUnitsWritten(
      generate(),
      "Dns.Example- acmewright-dns.example.timer\ndns.example acmewright-dns.example-2.timer\n"
      "web acmewright-web.timer\nevents-flush acmewright-events-flush.timer\ncheck acmewright-check.timer\n");
  Strings argv{"systemd-analyze", "verify"};
  for (const auto& f : entries(sb.path("units"))) argv.push_back(sb.path("units/" + f));
  // Two words of command and two files for each of five timers: 2 + 5 * 2 = 12. A missing unit
  // would otherwise go unnoticed, since verify sees only the files it is given.
  ASSERT_EQ(argv.size(), 12u);
  auto r = runProgram(argv, {"PATH=/usr/bin:/bin", "SYSTEMD_LOG_LEVEL=debug", "LANG=C"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Debug logging shows every line systemd has to say; none may be about our units.
  Strings complaints;
  for (const std::string& text : {r.out, r.err}) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      bool ours = line.find(sb.path("units")) != std::string::npos;
      // Words are cut short to match with either a capital or a small first letter, as `rror` does
      // for Error and error. A line counts only if it also names the units directory, since debug
      // output covers the host's own units too.
      bool warning = line.find("ignoring") != std::string::npos || line.find("rror") != std::string::npos ||
                     line.find("nvalid") != std::string::npos || line.find("not ") != std::string::npos ||
                     line.find("arning") != std::string::npos || line.find("Unknown") != std::string::npos;
      if (ours && warning) complaints.push_back(line);
    }
  }
  EXPECT_EQ(complaints, Strings{}) << r.err;

  // At debug level systemd also prints each unit as it read it: the values
  // must be the paths themselves, every quote, escape and "%%" undone.
  const std::string dump = r.out + r.err;
  if (dump.find("Fragment Path: ") == std::string::npos) GTEST_SKIP() << "this systemd prints no unit dump";
  // The leading tab and the final line feed make this a match of the whole line. Without them
  // `ACMEWRIGHT_JOB=web` would also be found in a line for a job named `web2`.
  auto has = [&](const std::string& line) { return dump.find("\t" + line + "\n") != std::string::npos; };
  const std::string rest =
      " -" + sb.path("state") + " -" + sb.path(kOdd + "/log") + " -" + sb.lockDir() + " -" + sb.path("secret");
  // The two ReadWritePaths lines differ in the webroot. The first is web's; the second is that of
  // `Dns.Example-`, whose stored webroot must not appear because DNS-01 does not use it. The
  // schedule `23:59:30` is expected as the calendar `*-*-* 23:59:30`.
  for (const std::string& line : Strings{
           "Environment: ACMEWRIGHT_CONFIG_PATH=" + config(),
           "Environment: ACMEWRIGHT_JOB=web",
           "ReadWritePaths: /etc/acmewright /var/lib/acmewright /var/log /run -" + sb.path(kOdd + "/www") + " -" +
               sb.path(kOdd + "/lego") + rest,
           "ReadWritePaths: /etc/acmewright /var/lib/acmewright /var/log /run -" + sb.path(kOdd + "/lego") + rest,
           "Description: acmewright renewal job: Dns.Example-",
           "OnCalendar: Mon..Fri *-*-* 02:30:00",
           "OnCalendar: *-*-* 23:59:30",
           "Unit: acmewright-dns.example-2.service",
       })
    EXPECT_TRUE(has(line)) << line << "\n" << dump;
  EXPECT_EQ(dump.find("EnvironmentFile:"), std::string::npos) << dump;
}

TEST_F(OddPaths, ExecStartAsSystemdReadsItRenewsTheJob) {
  expectUnitsWritten(
      generate(),
      "Dns.Example- acmewright-dns.example.timer\ndns.example acmewright-dns.example-2.timer\n"
      "web acmewright-web.timer\nevents-flush acmewright-events-flush.timer\ncheck acmewright-check.timer\n");
  std::string unit = sb.read("units/acmewright-web.service");
  auto exec = unitValues(unit, "ExecStart");
  ASSERT_EQ(exec.size(), 1u);
  // The parser undoes quotes, escapes and doubled percent signs and gives nothing for a line it
  // cannot read, hence the assertion before the result is used.
  auto argv = systemdExecArgv(exec[0]);
  ASSERT_TRUE(argv) << exec[0];
  EXPECT_EQ(*argv, (Strings{binary(), "--config", config(), "renew", "web"}));

  // The command gets this list instead of the test's own environment. `fakebin` comes first in
  // PATH, so its programs are found before those of the system.
  std::vector<std::string> env{"PATH=" + sb.path("fakebin") + ":/usr/bin:/bin", "AW_SANDBOX=" + sb.dir(), "TZ=UTC",
                               "LANG=C", "HOME=" + sb.dir()};
  // One Environment= line can hold several assignments and a unit several such lines, so each is
  // parsed and all are joined into the list.
  for (const auto& v : unitValues(unit, "Environment")) {
    auto assignments = systemdEnvironment(v);
    ASSERT_TRUE(assignments) << v;
    env.insert(env.end(), assignments->begin(), assignments->end());
  }
  EXPECT_NE(std::find(env.begin(), env.end(), "ACMEWRIGHT_CONFIG_PATH=" + config()), env.end());
  // The configuration names an `env_file` and that file exists, yet the unit is expected to have
  // no EnvironmentFile= line.
  EXPECT_EQ(unitValues(unit, "EnvironmentFile"), Strings{});
  // The first ReadWritePaths= line holds fixed system directories, so the job's own list is at
  // index 1. The leading dash tells systemd to ignore a path that does not exist. For the log the
  // directory is listed, not the file.
  auto rw = systemdPathList(unitValues(unit, "ReadWritePaths")[1]);
  ASSERT_TRUE(rw);
  EXPECT_EQ(*rw, (Strings{"-" + sb.path(kOdd + "/www"), "-" + sb.path(kOdd + "/lego"), "-" + sb.path("state"),
                          "-" + sb.path(kOdd + "/log"), "-" + sb.lockDir(), "-" + sb.path("secret")}));

  // The timer's command, with the environment the unit gives it.
  auto r = runProgram(*argv, env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto calls = sb.legoArgv();
  // Exactly one call to lego is expected, and the lines below index into it, so the count is
  // asserted first.
  ASSERT_EQ(calls.size(), 1u);
  auto webroot = std::find(calls[0].begin(), calls[0].end(), "--http.webroot");
  ASSERT_NE(webroot, calls[0].end());
  EXPECT_EQ(*(webroot + 1), sb.path(kOdd + "/www"));
  EXPECT_EQ(calls[0][1], sb.path(kOdd + "/lego"));
  // The fixture does not make the log directory, so the run itself must have created it under the
  // odd path.
  EXPECT_NE(sb.read(kOdd + "/log/acmewright.log").find("completed"), std::string::npos);
}

}  // namespace
}  // namespace awtest
