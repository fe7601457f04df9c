#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "run/interrupted_runs.hpp"

namespace {

// A child that exits at once; reaped or left a zombie as the test needs.
pid_t exitedChild(bool reap) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  if (reap) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  } else {
    // A zombie once it has exited: wait until /proc shows it so.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  }
  return pid;
}

// Only a process that has provably ended lets its run be finished: a live
// process, whatever holds which lock, keeps it in progress.
TEST(RunOwnerGone, OnlyAProcessThatHasProvablyEndedIsGone) {
  const aw::RunOwner self = aw::currentRunOwner();
  ASSERT_EQ(self.pid, ::getpid());
  ASSERT_FALSE(self.bootId.empty());
  ASSERT_GT(self.startTicks, 0);
  const std::string boot = self.bootId;

  const pid_t reaped = exitedChild(true);
  const pid_t zombie = exitedChild(false);
  struct Case {
    const char* what;
    aw::RunOwner owner;
    bool gone;
  } cases[] = {
      {"this process", self, false},
      {"this process, start time unknown", {self.pid, boot, 0}, false},
      {"this process, boot ID unknown", {self.pid, "", self.startTicks}, false},
      {"no owner recorded", {0, "", 0}, true},
      {"another boot", {self.pid, boot + "-before", self.startTicks}, true},
      {"its PID reused by a later process", {self.pid, boot, self.startTicks + 1}, true},
      {"exited and reaped", {reaped, boot, 1}, true},
      {"a zombie", {zombie, boot, 0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::runOwnerGone(c.owner, boot), c.gone) << c.what;

  int status = 0;
  ::waitpid(zombie, &status, 0);
}

}  // namespace
