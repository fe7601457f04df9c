#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

#include "run/output_capture.hpp"
#include "run/run_lock.hpp"
#include "run/runner.hpp"
#include "support/temp_dir.hpp"
#include "support/writers.hpp"

namespace {

// Neither "run" nor "run/acmewright" exists yet, so taking the lock has to create both
// directories.
aw::AppConfig lockConfig(const awtest::TempDir& dir) {
  aw::AppConfig cfg;
  cfg.global.lockFile = dir.path("run/acmewright/acmewright.lock");
  return cfg;
}

// A runner over `cfg` that logs to `log`.
aw::Runner runnerOver(const aw::AppConfig& cfg, aw::RunLog& log = aw::runLog()) {
  // The runner gets the address of the log, so a log passed here must outlive the runner.
  return aw::Runner(aw::runSettingsFrom(cfg.global), aw::StateDb(cfg.global.stateDb), {}, {.log = &log});
}

TEST(RunLock, SecondTakerGetsLockAlreadyHeldUntilTheFirstReleases) {
  awtest::TempDir dir;
  // Both runners live in the same process, so the lock has to conflict between two holders with
  // one process ID. A POSIX record lock, which belongs to the process, would let the second
  // through.
  aw::Runner first = runnerOver(lockConfig(dir)), second = runnerOver(lockConfig(dir));

  auto held = first.lock();
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(dir.read("run/acmewright/acmewright.lock"), std::to_string(::getpid()));
  EXPECT_EQ(awtest::fileMode(dir.path("run/acmewright")), 0700);
  EXPECT_EQ(awtest::fileMode(dir.path("run/acmewright/acmewright.lock")), 0600);

  auto refused = second.lock();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(aw::errLockAlreadyHeld));
  EXPECT_EQ(refused.error().text(), "lock already held");
  EXPECT_TRUE(aw::isLockContention(refused.error()));
  // The holder's process ID stays in the file.
  EXPECT_EQ(dir.read("run/acmewright/acmewright.lock"), std::to_string(::getpid()));

  held->release();
  held->release();  // a second release does nothing
  // `held` is still in scope, so it is the explicit release, not its destructor, that lets the
  // second runner in.
  auto taken = second.lock();
  EXPECT_TRUE(taken) << taken.error().text();
}

TEST(RunLock, OtherFailuresAreReturnedAsThemselves) {
  awtest::TempDir dir;
  dir.write("run", "a file where the lock directory should be");
  aw::AppConfig cfg;
  cfg.global.lockFile = dir.path("run/acmewright.lock");
  aw::Runner r = runnerOver(cfg);
  auto got = r.lock();
  ASSERT_FALSE(got);
  EXPECT_FALSE(aw::isLockContention(got.error()));
  EXPECT_EQ(got.error().text(), "mkdir " + dir.path("run") + ": not a directory");
}

TEST(RunLock, LockFileOfAnEndedRunIsTakenAndItsIdOverwritten) {
  awtest::TempDir dir;
  // What counts is whether a process holds the lock, not what the file says. The six digits also
  // show that the old text is cut off: writing 1234 over 999999 without truncating would read back
  // as 123499.
  dir.write("run/acmewright/acmewright.lock", "999999", 0600);
  aw::Runner r = runnerOver(lockConfig(dir));
  auto held = r.lock();
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(dir.read("run/acmewright/acmewright.lock"), std::to_string(::getpid()));
}

// The descriptors of process `pid` that point at `path`.
int descriptorsOn(pid_t pid, const std::string& path) {
  // A process that is gone, or whose /proc directory can't be read, also counts as 0, so the
  // caller must first make sure that `pid` is running.
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    if (std::filesystem::read_symlink(e.path(), lec).string() == path) ++n;
  }
  return n;
}

TEST(RunLock, AChildStartedUnderTheLockDoesNotKeepItOrTheLog) {
  awtest::TempDir dir;
  aw::AppConfig cfg = lockConfig(dir);
  std::string logPath = dir.path("acmewright.log");
  std::string pidFile = dir.path("child.pid");

  // A run in its own process: it opens the run log, takes the lock, starts a
  // long-lived grandchild through the runner and dies without releasing anything.
  pid_t run = ::fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    awtest::CaptureWriter sink;
    aw::RunLog log(sink, aw::StampZone::UTC, sink, sink);
    int rc = 1;
    if (log.setup(logPath)) {
      aw::Runner r = runnerOver(cfg, log);
      if (auto held = r.lock()) {
        awtest::CaptureWriter out, err;
        auto started = aw::runCommandWithWriters(
            r.context(), "/bin/sh", {"-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $! > '" + pidFile + "'"}, out,
            err);
        rc = started ? 0 : 2;
        ::_exit(rc);  // dies holding the lock: only the kernel lets go of it
      }
    }
    ::_exit(rc);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  pid_t sleeper = static_cast<pid_t>(std::stol(dir.read("child.pid")));
  ASSERT_EQ(::kill(sleeper, 0), 0) << "the grandchild should still run";
  EXPECT_EQ(descriptorsOn(sleeper, cfg.global.lockFile), 0);
  EXPECT_EQ(descriptorsOn(sleeper, logPath), 0);

  aw::Runner next = runnerOver(cfg);
  auto held = next.lock();
  EXPECT_TRUE(held) << held.error().text();
  ::kill(sleeper, SIGKILL);
}

// In a directory others may write, a link planted where the lock goes must
// not make us truncate its target, nor may a file another user made there.
TEST(RunLock, APlantedLinkOrAnotherUsersFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    bool link;          // a symbolic link to the victim, else the victim itself
    uid_t owner;        // the victim's owner
    std::string error;  // after "open <lock>: "
  } cases[] = {
      {.what = "a link to our own file", .link = true, .owner = ::geteuid(), .error = "a symbolic link, not followed"},
      {.what = "another user's file", .link = false, .owner = 65534, .error = "owned by user 65534, not by us"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != ::geteuid() && ::geteuid() != 0) {
      std::cout << "skipped: " << c.what << " needs root to give a file away\n";
      continue;
    }
    awtest::TempDir dir;
    dir.write("victim", "precious\n");
    ASSERT_EQ(::chown(dir.path("victim").c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    std::string lock = c.link ? dir.path("acmewright.lock") : dir.path("victim");
    if (c.link) {
      ASSERT_EQ(::symlink(dir.path("victim").c_str(), lock.c_str()), 0);
    }
    auto held = aw::acquireRunLock(lock);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().text(), "open " + lock + ": " + c.error);
    EXPECT_EQ(dir.read("victim"), "precious\n");
  }
}

}  // namespace
