/*
 * Checks how systemd unit files are rendered, written, removed and moved on a job rename, by
 * running the library on temporary directories and comparing file names, texts, modes and error
 * strings. A Host from config() carries settings and jobs, and render() and syncRenamed() unpack
 * it into the library calls. Removal and rename tests also put a FakeSystemctl first on PATH; its
 * log shows which commands ran and in what order. The fake reads that log through the TempDir, so
 * the TempDir has to be declared before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "systemd/unit_text.hpp"
#include "systemd/units.hpp"
#include "support/builders.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using awtest::fileMode;
using awtest::TempDir;
using Strings = std::vector<std::string>;

// The DNS job `name` (ID `id`) for example.com, daily at 03:15.
aw::JobConfig job(const std::string& name, int64_t id = 0) {
  return awtest::dnsJob(name, {.id = id, .domains = Strings{"example.com"}, .schedule = "03:15"});
}

// The settings of a host and its stored jobs.
struct Host {
  aw::AppConfig cfg;
  // Order matters: unit names are given out from first to last, so of two jobs whose names differ
  // only in case, the later one gets the number.
  std::vector<aw::JobConfig> jobs;
};

// The paths are fixed text that ends up in the units. The tests write elsewhere, below the units
// directory passed to render().
Host config(std::vector<aw::JobConfig> jobs) {
  aw::AppConfig cfg;
  cfg.global.legoPath = "/var/lib/acmewright/lego";
  cfg.global.logFile = "/var/log/acmewright.log";
  cfg.global.lockFile = "/run/acmewright/acmewright.lock";
  cfg.global.envFile = "/etc/acmewright/acmewright.env";
  cfg.global.stateDb = "/var/lib/acmewright/acmewright.db";
  cfg.global.secretKeyFile = "/etc/acmewright/secret.key";
  return Host{std::move(cfg), std::move(jobs)};
}

aw::Result<std::vector<aw::GeneratedUnit>> render(const std::string& configPath, const std::string& unitsDir,
                                                  const std::string& binary, aw::UnitWrite mode, const Host& host) {
  return aw::renderSystemdUnits(configPath, unitsDir, binary, mode, host.cfg, host.jobs);
}

aw::Result<void> syncRenamed(const std::string& configPath, const std::string& unitsDir, const std::string& binary,
                             const Host& host, const aw::JobConfig& oldJob, const aw::JobConfig& newJob) {
  return aw::syncRenamedSystemdUnits(configPath, unitsDir, binary, host.cfg, host.jobs, oldJob, newJob);
}

// File names in `dir`, sorted because directory order is unspecified. The error code overload
// makes a missing directory give an empty list instead of an exception, so an empty result does
// not prove that the directory exists.
Strings entries(const std::string& dir) {
  Strings names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kBinary = "/usr/local/sbin/acmewright";
const std::string kConfig = "/etc/acmewright/config.json";

// `units` and the event delivery and check units that every generation writes too, in name order.
Strings withFlushUnits(Strings units) {
  units.insert(units.end(), {"acmewright-events-flush.service", "acmewright-events-flush.timer",
                             "acmewright-check.service", "acmewright-check.timer"});
  // Sorted the same way as entries(), so that the two lists can be compared directly.
  std::sort(units.begin(), units.end());
  return units;
}

TEST(RenderSystemdUnits, NamesAreUniquePerGeneration) {
  TempDir tmp;
  // Names are lowercased for the file name and numbered on a clash. Web-1 takes web-1, web-1 then
  // becomes web-1-2, and the job really called web-1-2 finds that taken and becomes web-1-2-2.
  auto cfg = config({job("Web-1"), job("web-1"), job("web-1-2")});
  auto units = render(kConfig, tmp.path("units"), kBinary, aw::UnitWrite::Write, cfg);
  ASSERT_TRUE(units) << units.error().text();
  // Three jobs plus the event delivery and check units, which come last in the result.
  ASSERT_EQ(units->size(), 5u);
  EXPECT_EQ((*units)[0].name, "Web-1");
  EXPECT_EQ((*units)[0].timer, "acmewright-web-1.timer");
  EXPECT_EQ((*units)[0].service, "acmewright-web-1.service");
  EXPECT_EQ((*units)[1].timer, "acmewright-web-1-2.timer");
  EXPECT_EQ((*units)[2].timer, "acmewright-web-1-2-2.timer");
  EXPECT_EQ((*units)[3].name, "events-flush");
  EXPECT_EQ((*units)[3].timer, "acmewright-events-flush.timer");
  EXPECT_EQ((*units)[4].name, "check");
  EXPECT_EQ((*units)[4].timer, "acmewright-check.timer");
  EXPECT_EQ(entries(tmp.path("units")),
            withFlushUnits({"acmewright-web-1-2-2.service", "acmewright-web-1-2-2.timer", "acmewright-web-1-2.service",
                            "acmewright-web-1-2.timer", "acmewright-web-1.service", "acmewright-web-1.timer"}));
  // Each service runs its own job under its stored name.
  EXPECT_NE(tmp.read("units/acmewright-web-1-2.service").find("\"renew\" \"web-1\"\n"), std::string::npos);
  // The timer names its service outright, and the number in the base must be the same in both
  // files.
  EXPECT_NE(tmp.read("units/acmewright-web-1.timer").find("Unit=acmewright-web-1.service\n"), std::string::npos);
  EXPECT_EQ(fileMode(tmp.path("units")), 0755);
  EXPECT_EQ(fileMode(tmp.path("units/acmewright-web-1.service")), 0644);
}

TEST(RenderSystemdUnits, DryRunWritesNothing) {
  TempDir tmp;
  auto cfg = config({job("a"), job("b")});
  auto units = render(kConfig, tmp.path("units"), kBinary, aw::UnitWrite::DryRun, cfg);
  ASSERT_TRUE(units) << units.error().text();
  // Two jobs and the two fixed units: a dry run returns the same list as a write, but does not
  // even create the directory.
  EXPECT_EQ(units->size(), 4u);
  EXPECT_FALSE(fs::exists(tmp.path("units")));
}

TEST(RenderSystemdUnits, DisabledJobsGetNoUnitsAndKeepOldOnes) {
  TempDir tmp;
  auto off = job("off");
  off.enabled = false;
  // Content and mode both differ from what a generation writes, so any touch of this file would
  // show in the checks at the end.
  tmp.write("units/acmewright-off.service", "old\n", 0600);

  auto none = render(kConfig, tmp.path("units"), kBinary, aw::UnitWrite::Write, config({off}));
  ASSERT_FALSE(none);
  // Callers can tell this case by its error kind, without comparing the text.
  EXPECT_TRUE(none.error().is(aw::ErrNoEnabledJobs));
  EXPECT_EQ(none.error().text(), "no enabled jobs");

  auto fresh = render(kConfig, tmp.path("new"), kBinary, aw::UnitWrite::Write, config({off}));
  ASSERT_FALSE(fresh);
  // The units directory is created even though the call fails for want of an enabled job.
  EXPECT_TRUE(fs::is_directory(tmp.path("new")));

  auto on = job("on");
  on.enabled = true;
  auto units = render(kConfig, tmp.path("units"), kBinary, aw::UnitWrite::Write, config({off, on}));
  ASSERT_TRUE(units);
  // One enabled job and the two fixed units; the disabled job adds nothing to the result.
  EXPECT_EQ(units->size(), 3u);
  EXPECT_EQ(tmp.read("units/acmewright-off.service"), "old\n");
  EXPECT_EQ(fileMode(tmp.path("units/acmewright-off.service")), 0600);
}

TEST(RenderSystemdUnits, ExistingFilesEndWithMode0644) {
  TempDir tmp;
  // One mode is tighter and one looser than 0644, so the result can come neither from keeping the
  // old mode nor from only adding or only removing bits.
  tmp.write("units/acmewright-a.service", "old\n", 0600);
  tmp.write("units/acmewright-a.timer", "old\n", 0755);
  ASSERT_TRUE(render(kConfig, tmp.path("units"), kBinary, aw::UnitWrite::Write, config({job("a")})));
  EXPECT_EQ(fileMode(tmp.path("units/acmewright-a.service")), 0644);
  EXPECT_EQ(fileMode(tmp.path("units/acmewright-a.timer")), 0644);
  EXPECT_NE(tmp.read("units/acmewright-a.service"), "old\n");
  EXPECT_EQ(entries(tmp.path("units")), withFlushUnits({"acmewright-a.service", "acmewright-a.timer"}));
}

// In the schedule, calendar and name cases a valid job `a` comes before the bad one. A generation
// that checked and wrote job by job would leave a's units behind and fail the final check.
TEST(RenderSystemdUnits, BadInputFailsBeforeAnythingIsWritten) {
  struct Case {
    std::string what;
    Host cfg;
    std::string binary;
    std::string error;
  };
  auto noSchedule = job("b");
  noSchedule.schedule = "";
  auto lfCalendar = job("b");
  // Written unescaped, the line feed would end the calendar line and turn the rest into a unit
  // setting of its own.
  lfCalendar.onCalendar = "daily\nExecStartPre=/bin/evil";
  auto badName = job("b\nc");
  auto lfPath = config({job("a")});
  // The bad value is a host setting, not part of a job, yet the error expected below still starts
  // with the name of the job being rendered.
  lfPath.cfg.global.logFile = "/srv/lo\ng/x.log";
  std::vector<Case> cases{
      {"missing schedule", config({job("a"), noSchedule}), kBinary, "b: missing schedule"},
      {"calendar with a line feed", config({job("a"), lfCalendar}), kBinary,
       "b: invalid systemd unit calendar: contains control character"},
      {"job name with a line feed", config({job("a"), badName}), kBinary,
       "invalid job name \"b\\nc\" (use [A-Za-z0-9._-])"},
      {"path with a line feed", lfPath, kBinary, "a: invalid systemd unit log file: contains control character"},
      {"binary with a line feed", config({job("a")}), "/usr/bin/x\ny",
       "a: invalid systemd unit binary path: contains control character"},
      {"binary with a double quote", config({job("a")}), "/opt/a\"b",
       "invalid binary path \"/opt/a\\\"b\": systemd cannot start a program whose path holds a quote, a backslash "
       "or \"$\""},
      {"binary with a single quote", config({job("a")}), "/opt/it's/acmewright",
       "invalid binary path \"/opt/it's/acmewright\": systemd cannot start a program whose path holds a quote, a "
       "backslash or \"$\""},
      {"binary with a backslash", config({job("a")}), "/opt/a\\b",
       "invalid binary path \"/opt/a\\\\b\": systemd cannot start a program whose path holds a quote, a backslash "
       "or \"$\""},
      {"binary with a dollar", config({job("a")}), "/opt/$HOME/acmewright",
       "invalid binary path \"/opt/$HOME/acmewright\": systemd cannot start a program whose path holds a quote, a "
       "backslash or \"$\""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // A dry run must report the same errors as a write, so it can serve as a check of the input.
    for (auto mode : {aw::UnitWrite::Write, aw::UnitWrite::DryRun}) {
      auto r = render(kConfig, tmp.path("units"), c.binary, mode, c.cfg);
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().text(), c.error) << c.what;
    }
    // Checked after both modes, so neither may have created the directory.
    EXPECT_FALSE(fs::exists(tmp.path("units"))) << c.what;
  }
}

TEST(RenderSystemdUnits, UnwritableUnitsDirectory) {
  TempDir tmp;
  tmp.write("file", "x");
  auto r = render(kConfig, tmp.path("file/units"), kBinary, aw::UnitWrite::Write, config({job("a")}));
  ASSERT_FALSE(r);
  // The error names the path component that is in the way, the regular file, and not the units
  // directory that was asked for.
  EXPECT_EQ(r.error().text(), "mkdir " + tmp.path("file") + ": not a directory");

  // A directory in the timer's place lets the temporary file be written but makes the rename onto
  // it fail. The service is written before the timer, so it is still there afterwards.
  fs::create_directories(tmp.path("units/acmewright-a.timer"));
  r = render(kConfig, tmp.path("units"), kBinary, aw::UnitWrite::Write, config({job("a")}));
  ASSERT_FALSE(r);
  // Only the start of the text is compared, since the rest holds the temporary file's name and the
  // system's reason. `rfind` with position 0 matches at the very start or not at all.
  EXPECT_EQ(r.error().text().rfind("write timer " + tmp.path("units/acmewright-a.timer") + ": rename ", 0), 0u)
      << r.error().text();
  // No temporary file is left behind.
  EXPECT_EQ(entries(tmp.path("units")), (Strings{"acmewright-a.service", "acmewright-a.timer"}));
}

TEST(RenderSystemdUnits, RelativePathsAreMadeAbsolute) {
  TempDir tmp;
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  auto units = render("conf/config.json", "units", "bin/acmewright", aw::UnitWrite::Write, config({job("a")}));
  auto bare = render("conf/config.json", "bare", "acmewright", aw::UnitWrite::Write, config({job("a")}));
  // The working directory belongs to the whole process, so it is put back before the assertions
  // that could leave the test early.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(units) << units.error().text();
  ASSERT_TRUE(bare) << bare.error().text();
  std::string text = tmp.read("units/acmewright-a.service");
  std::string dir = tmp.path();
  EXPECT_NE(text.find("\nEnvironment=ACMEWRIGHT_CONFIG_PATH=" + dir + "/conf/config.json\n"), std::string::npos)
      << text;
  // The program path is made absolute because it holds a slash; the config path is made absolute
  // as well.
  EXPECT_NE(text.find("\nExecStart=\"" + dir + "/bin/acmewright\" \"--config\" \"" + dir + "/conf/config.json\""),
            std::string::npos)
      << text;
  // A bare program name is left to systemd's own search.
  EXPECT_NE(tmp.read("bare/acmewright-a.service").find("\nExecStart=\"acmewright\" "), std::string::npos);
}

// A directory with a fake systemctl that records its arguments, first on PATH.
class FakeSystemctl {
public:
  explicit FakeSystemctl(const TempDir& tmp) : m_tmp(tmp) {
    // Each call appends one line, its arguments joined by spaces. The exit status 3 makes every
    // command fail, so the tests that expect success also show that a failing systemctl does not
    // fail the operation.
    tmp.write("bin/systemctl", "#!/bin/sh\necho \"$*\" >> \"" + tmp.path("systemctl.calls") + "\"\nexit 3\n", 0755);
    // The system directories stay on PATH because the script's shell may need them; the fake comes
    // first and is found before a real systemctl.
    m_env.set("PATH", tmp.path("bin") + ":/usr/bin:/bin");
  }
  [[nodiscard]] Strings calls() const {
    Strings out;
    std::string data = m_tmp.read("systemctl.calls");
    size_t pos = 0;
    // Each line feed ends one call, so "a b\nc\n" gives {"a b", "c"}. Text after the last line
    // feed is dropped, and a log without one gives an empty list.
    for (size_t nl; (nl = data.find('\n', pos)) != std::string::npos; pos = nl + 1)
      out.push_back(data.substr(pos, nl - pos));
    return out;
  }
  void remove() const { fs::remove(m_tmp.path("bin/systemctl")); }

private:
  // A reference, not a copy: the TempDir must outlive this object.
  const TempDir& m_tmp;
  // A member rather than a local of the constructor, so that the guard lasts as long as the fake.
  awtest::EnvGuard m_env;
};

// A generation killed between creating a unit's temporary file and the
// rename leaves the temporary in the units directory; the next write of that
// unit removes it once it is old, and keeps a young one, which may be
// another writer's at work, and those of other units.
TEST(RenderSystemdUnits, AWriteRemovesTheOldTemporaryOfAKilledWriter) {
  TempDir tmp;
  for (const char* rel : {"units/.acmewright-web.service.Old123", "units/.acmewright-web.service.New456",
                          "units/.acmewright-dns.service.Old789"})
    tmp.write(rel, "half", 0644);
  for (const char* rel : {"units/.acmewright-web.service.Old123", "units/.acmewright-dns.service.Old789"}) {
    // Sets access and modification time 300 seconds back, which must be more than the age at which
    // writeUnitFile treats a temporary file as abandoned. New456 keeps its fresh time and stands
    // for a writer still at work.
    struct timespec t[2] = {{::time(nullptr) - 300, 0}, {::time(nullptr) - 300, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp.path(rel).c_str(), t, 0), 0) << rel;
  }
  ASSERT_TRUE(aw::writeUnitFile(tmp.path("units/acmewright-web.service"), "[Unit]\n"));
  EXPECT_EQ(entries(tmp.path("units")),
            (Strings{".acmewright-dns.service.Old789", ".acmewright-web.service.New456", "acmewright-web.service"}));
}

TEST(RemoveSystemdUnits, CallsAndFiles) {
  struct Case {
    std::string what;
    bool timer;
    bool service;
    Strings calls;
  };
  // The units are stopped while their files still exist, and daemon-reload follows the deletion.
  // The failed state is cleared last.
  const Strings full{"disable --now acmewright-web.timer", "stop acmewright-web.service", "daemon-reload",
                     "reset-failed acmewright-web.service", "reset-failed acmewright-web.timer"};
  // One file of the pair is enough to run the whole sequence for both units, which covers a
  // half-finished earlier removal. With neither file, systemctl is not called.
  std::vector<Case> cases{
      {.what = "both files", .timer = true, .service = true, .calls = full},
      {.what = "timer only", .timer = true, .service = false, .calls = full},
      {.what = "service only", .timer = false, .service = true, .calls = full},
      {.what = "no files", .timer = false, .service = false, .calls = {}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    FakeSystemctl fake(tmp);
    if (c.timer) tmp.write("units/acmewright-web.timer", "t");
    if (c.service) tmp.write("units/acmewright-web.service", "s");
    tmp.write("units/acmewright-other.timer", "o");
    // The job is called Web but its files are in lower case, so removal must derive the base as
    // generation does.
    auto r = aw::removeSystemdUnitsForJob(tmp.path("units"), job("Web"));
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    EXPECT_EQ(fake.calls(), c.calls) << c.what;
    EXPECT_EQ(entries(tmp.path("units")), Strings{"acmewright-other.timer"}) << c.what;
  }
}

TEST(RemoveSystemdUnits, WithoutSystemctlOrUnitsDirectory) {
  TempDir tmp;
  FakeSystemctl fake(tmp);
  fake.remove();
  tmp.write("units/acmewright-web.timer", "t");
  ASSERT_TRUE(aw::removeSystemdUnitsForJob(tmp.path("units"), job("web")));
  EXPECT_EQ(entries(tmp.path("units")), Strings{});
  // A blank units directory counts as nothing to remove and succeeds.
  EXPECT_TRUE(aw::removeSystemdUnitsForJob("  ", job("web")));
}

TEST(RemoveSystemdUnits, RemovalFailureStopsBeforeReload) {
  TempDir tmp;
  FakeSystemctl fake(tmp);
  // The child `x` keeps the directory from being empty, so a plain remove cannot delete it either.
  fs::create_directories(tmp.path("units/acmewright-web.timer/x"));
  auto r = aw::removeSystemdUnitsForJob(tmp.path("units"), job("web"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "remove timer " + tmp.path("units/acmewright-web.timer") + ": is a directory");
  // Both units are stopped before the deletion is tried; after it fails there is no daemon-reload
  // and no reset-failed.
  EXPECT_EQ(fake.calls(), (Strings{"disable --now acmewright-web.timer", "stop acmewright-web.service"}));
}

TEST(SyncRenamedSystemdUnits, MovesUnitsAndRegeneratesAll) {
  TempDir tmp;
  FakeSystemctl fake(tmp);
  auto cfg = config({job("old", 1), job("other", 2)});
  ASSERT_TRUE(render(kConfig, tmp.path("units"), kBinary, aw::UnitWrite::Write, cfg));
  auto renamed = job("New", 1);
  // The host still lists the job as `old`; the units for `New` come from the last argument, which
  // has the same ID. The different binary path shows which files get rewritten.
  ASSERT_TRUE(syncRenamed(kConfig, tmp.path("units"), "/opt/acmewright", cfg, job("old", 1), renamed));
  EXPECT_EQ(fake.calls(), (Strings{"disable --now acmewright-old.timer", "stop acmewright-old.service", "daemon-reload",
                                   "enable --now acmewright-new.timer"}));
  EXPECT_EQ(entries(tmp.path("units")), withFlushUnits({"acmewright-new.service", "acmewright-new.timer",
                                                        "acmewright-other.service", "acmewright-other.timer"}));
  // Every job's unit is rewritten with the given binary; the event delivery units are left alone.
  EXPECT_NE(tmp.read("units/acmewright-other.service").find("ExecStart=\"/opt/acmewright\""), std::string::npos);
  // These still name the binary of the first generation, which proves that the rename did not
  // write them.
  EXPECT_NE(tmp.read("units/acmewright-events-flush.service").find("ExecStart=\"" + kBinary + "\""), std::string::npos);
  // The file name is lowercased, but the job name passed to the program keeps its case.
  EXPECT_NE(tmp.read("units/acmewright-new.service").find("\"renew\" \"New\"\n"), std::string::npos);
}

TEST(SyncRenamedSystemdUnits, DisabledJobIsNotEnabledAndAbsentUnitsStayAbsent) {
  TempDir tmp;
  FakeSystemctl fake(tmp);
  auto off = job("old", 1);
  off.enabled = false;
  tmp.write("units/acmewright-old.service", "s");
  auto renamed = off;
  renamed.name = "new";
  ASSERT_TRUE(syncRenamed(kConfig, tmp.path("units"), kBinary, config({off}), off, renamed));
  // The old units are taken down as for an enabled job, but no enable call follows.
  EXPECT_EQ(fake.calls(),
            (Strings{"disable --now acmewright-old.timer", "stop acmewright-old.service", "daemon-reload"}));
  EXPECT_EQ(entries(tmp.path("units")), Strings{});

  // No old unit files: nothing runs and nothing is written.
  ASSERT_TRUE(syncRenamed(kConfig, tmp.path("units"), kBinary, config({job("a", 1)}), job("a", 1), job("b", 1)));
  // The log grows over the whole test, so three is the count from the first rename and the second
  // one added nothing.
  EXPECT_EQ(fake.calls().size(), 3u);
  EXPECT_EQ(entries(tmp.path("units")), Strings{});
}

TEST(SyncRenamedSystemdUnits, NeverWritesOverTheUnitsOfAnotherJob) {
  TempDir tmp;
  FakeSystemctl fake(tmp);
  // web's units were numbered acmewright-web-2; a generation now would give that base to WEB-2.
  auto cfg = config({job("Web", 1), job("foo", 3), job("web", 2)});
  ASSERT_TRUE(render(kConfig, tmp.path("units"), kBinary, aw::UnitWrite::Write, cfg));
  std::string webService = tmp.read("units/acmewright-web-2.service");
  // foo comes before web in the list, so under its new name WEB-2 it would claim web-2 first and
  // web would have to move on to another number.
  auto r = syncRenamed(kConfig, tmp.path("units"), kBinary, cfg, job("foo", 3), job("WEB-2", 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the units acmewright-web-2.service of job web would be replaced");
  // The clash is found before the first systemctl call, so foo's timer is not disabled by a rename
  // that is refused.
  EXPECT_EQ(fake.calls(), Strings{});
  EXPECT_EQ(tmp.read("units/acmewright-web-2.service"), webService);
  EXPECT_EQ(entries(tmp.path("units")),
            withFlushUnits({"acmewright-foo.service", "acmewright-foo.timer", "acmewright-web-2.service",
                            "acmewright-web-2.timer", "acmewright-web.service", "acmewright-web.timer"}));
}

TEST(SyncRenamedSystemdUnits, InputThatCannotBecomeAUnitLeavesTheOldUnits) {
  TempDir tmp;
  FakeSystemctl fake(tmp);
  auto cfg = config({job("old", 1)});
  ASSERT_TRUE(render(kConfig, tmp.path("units"), kBinary, aw::UnitWrite::Write, cfg));
  // The dollar sign makes the binary path invalid. That has to be noticed before the old units are
  // stopped or deleted, or the job would be left without a timer.
  auto r = syncRenamed(kConfig, tmp.path("units"), "/opt/$x", cfg, job("old", 1), job("new", 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(fake.calls(), Strings{});
  EXPECT_EQ(entries(tmp.path("units")), withFlushUnits({"acmewright-old.service", "acmewright-old.timer"}));
}

}  // namespace
