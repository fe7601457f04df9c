#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <sys/file.h>
#include <unistd.h>

#include "cli/run_fixtures.hpp"

namespace awtest {
namespace {

using namespace std::chrono_literals;

// Whether process `pid` exists and is not a zombie.
bool isRunning(pid_t pid) {
  std::string stat = TempDir::readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The files that process `pid` has open (the targets of /proc/<pid>/fd/*).
std::vector<std::string> openFiles(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec) out.push_back(target.string());
  }
  return out;
}

// Whether the run lock at `path` is free: a lock taken and dropped at once.
bool lockIsFree(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// A fake lego that is one sleeping process (like the real lego), ended by its
// own PID at the end of a test whatever happened, never by name.
class SleepingLego {
public:
  explicit SleepingLego(std::string pidFile) : m_pidFile(std::move(pidFile)) {}
  SleepingLego(const SleepingLego&) = delete;
  SleepingLego& operator=(const SleepingLego&) = delete;
  ~SleepingLego() {
    if (m_pid > 0 && isRunning(m_pid)) ::kill(m_pid, SIGKILL);
  }

  // The options that make the fake lego sleep for two minutes and report its PID.
  [[nodiscard]] RunOptions options() const {
    return RunOptions{.env = {{"FAKE_LEGO_EXEC_SLEEP", "120"}, {"FAKE_LEGO_PIDFILE", m_pidFile}}};
  }
  // Waits until it runs; its PID, 0 when it never came.
  pid_t await() {
    if (waitUntil([&] { return fileMode(m_pidFile) != -1; })) m_pid = std::stoi(TempDir::readFile(m_pidFile));
    return m_pid;
  }
  [[nodiscard]] pid_t pid() const { return m_pid; }

private:
  std::string m_pidFile;
  pid_t m_pid = 0;
};

// `renew web` (web renews www.example.org, so in a staging directory) killed
// with SIGKILL while its lego sleeps. lego gets SIGKILL when its parent dies.
class KilledRenewal : public RunSandbox {
protected:
  void SetUp() override {
    addJob(httpRunJob("web", {"www.example.org"}));
    makeRenewable("web");
    auto run = sb.start({"renew", "web"}, lego.options());
    pid_t pid = lego.await();
    if (pid > 0) legoFiles = openFiles(pid);
    run->signal(SIGKILL);
    killed = run->wait();
    ASSERT_GT(pid, 0) << "lego never started: " << killed.out << killed.err;
    ASSERT_EQ(killed.status, 128 + SIGKILL);
  }

  SleepingLego lego{sb.path("fake/lego.pid")};
  std::vector<std::string> legoFiles;  // what lego had open while it ran
  RunResult killed;
};

TEST_F(KilledRenewal, LegoEndsWithinASecond) {
  EXPECT_TRUE(waitUntil([&] { return !isRunning(lego.pid()); }, 1s)) << "lego outlived the run";
}

TEST_F(KilledRenewal, LeavesItsRunInProgressAndTheDatabaseIntact) {
  auto lines = logLines(killed.out);
  ASSERT_EQ(lines.size(), 2u) << killed.out;
  EXPECT_EQ(lines[1], "run_id=1 job=\"web\" action=renew provider=http domains=\"www.example.org\" event=run_start");

  auto history = sb.run({"history", "web", "--json"});
  ASSERT_EQ(history.status, 0) << history.err;
  auto rows = aw::json::parse(history.out);
  ASSERT_EQ(rows.size(), 1u) << history.out;
  EXPECT_EQ(rows[0]["success"], false);
  EXPECT_EQ(rows[0]["error"], "run in progress");
  auto status = sb.run({"status", "web"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find(" failed "), std::string::npos) << status.out;

  EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(eventCount(), 0) << "an unfinished run spools no event";
  EXPECT_EQ(sb.read("lego/certificates/web.crt"), "old crt\n");
}

// Neither the run lock nor the run log nor the database is handed down to
// lego, and lego is gone, so the next run proceeds.
TEST_F(KilledRenewal, LegoHeldNeitherLockNorLogAndTheNextRunProceeds) {
  ASSERT_FALSE(legoFiles.empty());
  for (const auto& f : legoFiles) {
    EXPECT_NE(f, sb.lockPath());
    EXPECT_NE(f, sb.path("acmewright.log"));
    EXPECT_FALSE(f.starts_with(sb.statePath())) << f;
  }

  ASSERT_TRUE(waitUntil([&] { return !isRunning(lego.pid()); }, 1s));
  auto next = sb.start({"renew", "web"});
  RunResult r = next->wait();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("another acmewright instance running"), std::string::npos) << r.out;
  EXPECT_EQ(runLogLines(r.out).back(), "completed");
  EXPECT_EQ(sb.readLock(), std::to_string(next->pid()));
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 2u);
  // The killed run is finished as failed by the run that took the lock next.
  EXPECT_EQ(recorded[0].error, "interrupted: the run ended without finishing (killed?)");
  EXPECT_FALSE(recorded[0].success);
  EXPECT_TRUE(recorded[1].success);
}

TEST_F(KilledRenewal, NextRenewalRemovesTheLeftStagingDirectory) {
  auto left = stagingLeftovers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(sb.legoArgv().at(0).at(1), sb.path("lego/" + left[0]));
  // The leftover of another job whose name only begins alike stays.
  std::filesystem::create_directories(sb.path("lego/.renew-web-x-Ab12Cd"));

  auto r = sb.run({"renew", "web"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stagingLeftovers(), std::vector<std::string>{".renew-web-x-Ab12Cd"});
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[1][1], calls[0][1]);
}

// SIGTERM or SIGINT (systemd stopping the service, Ctrl-C) while lego or the
// post hook runs: the child's group ends, the run is recorded as failed with
// the interruption, the lock is released, the staging directory removed, and
// the process exits with 128 + the signal.
TEST_F(RunSandbox, ATerminatedRunEndsItsChildRecordsTheInterruptionAndReleasesTheLock) {
  struct Case {
    std::string what;
    int sig;
    bool inHook;
  } cases[] = {{"TERM during lego", SIGTERM, false},
               {"INT during lego", SIGINT, false},
               {"TERM during the post hook", SIGTERM, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox& s = sb;
    std::string name = "web" + std::to_string(++n);
    addJob(httpRunJob(name, {"www.example.org"}));
    makeRenewable(name);
    std::string pidFile = s.path("fake/child-" + name + ".pid");
    SleepingLego child(pidFile);
    RunOptions opts = child.options();
    if (c.inHook) {
      opts = RunOptions{.env = {{"FAKE_LEGO_ISSUE", "1"}}};
      s.global["post_hook"] = "echo $$ > " + pidFile + ".tmp && mv " + pidFile + ".tmp " + pidFile + "; exec sleep 120";
    } else {
      s.global["post_hook"] = " ";
    }
    s.writeConfig();
    const std::string sigName = c.sig == SIGTERM ? "TERM" : "INT";

    auto run = s.start({"renew", name}, opts);
    ASSERT_GT(child.await(), 0) << "the child never started";
    run->signal(c.sig);
    RunResult r = run->wait();
    EXPECT_EQ(r.status, 128 + c.sig) << r.err;
    EXPECT_EQ(r.err, "execution failed: interrupted by signal " + sigName + "\n");
    EXPECT_TRUE(waitUntil([&] { return !isRunning(child.pid()); }, 1s)) << "the child outlived the run";

    auto recorded = runs();
    ASSERT_EQ(recorded.size(), static_cast<size_t>(n));
    EXPECT_FALSE(recorded.back().success);
    EXPECT_EQ(recorded.back().error, "interrupted by signal " + sigName);
    EXPECT_EQ(eventCount(), n);
    EXPECT_TRUE(lockIsFree(s.lockPath()));
    EXPECT_EQ(stagingLeftovers(), std::vector<std::string>{});
    auto lines = logLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex(" success=false duration_seconds=\\d+ event=run_finish$")))
        << lines.back();
  }
}

// A lego or post hook that never returns would hold the run lock for ever:
// past lego_timeout_seconds or post_hook_timeout_seconds its whole group is
// ended, and the run is recorded as failed with the reason and its event. A
// renewal that hung is not tried again.
TEST_F(RunSandbox, AChildPastItsTimeLimitIsEndedWithItsGroupAndTheRunFails) {
  struct Case {
    std::string what;
    bool inHook;
    std::string errorEnd;  // how the recorded error ends
  } cases[] = {
      {"lego hangs", false, " timed out after 1 s"},
      {"post hook hangs", true, "post-hook failed: /bin/sh timed out after 1 s"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "web" + std::to_string(++n);
    addJob(httpRunJob(name, {"www.example.org"}));
    makeRenewable(name);
    // Both hold a second process of their group, which must end as well.
    const std::string pidFile = sb.path("fake/hung-" + name + ".pid");
    RunOptions opts{.env = {{"FAKE_LEGO_SLEEP", "120"}, {"FAKE_LEGO_PIDFILE", pidFile}}};
    sb.global["lego_timeout_seconds"] = 1;
    sb.global["post_hook_timeout_seconds"] = 1;
    sb.global["post_hook"] = " ";
    if (c.inHook) {
      opts = RunOptions{};
      sb.global["post_hook"] =
          "sleep 120 & echo $$ $! > " + pidFile + ".tmp && mv " + pidFile + ".tmp " + pidFile + "; wait";
    }
    sb.writeConfig();

    auto run = sb.start({"renew", name}, opts);
    std::vector<pid_t> pids;
    if (waitUntil([&] { return fileMode(pidFile) != -1; })) {
      std::istringstream in(sb.read("fake/hung-" + name + ".pid"));
      for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    }
    bool ended = waitUntil([&] { return run->finished(); }, 60s);
    for (pid_t pid : pids)
      if (!ended && isRunning(pid)) ::kill(pid, SIGKILL);
    RunResult r = run->wait();
    ASSERT_TRUE(ended) << "the hung child held the run";
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids) EXPECT_TRUE(waitUntil([&] { return !isRunning(pid); }, 5s)) << pid << " outlived the run";

    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(c.errorEnd + "\n")) << r.err;
    auto recorded = runs();
    ASSERT_EQ(recorded.size(), static_cast<size_t>(n));
    EXPECT_FALSE(recorded.back().success);
    EXPECT_TRUE(recorded.back().error.ends_with(c.errorEnd)) << recorded.back().error;
    EXPECT_EQ(sql("SELECT event_type FROM events WHERE run_id = " + std::to_string(recorded.back().runId) + ";"),
              "acmewright.job_failed\n");
    EXPECT_TRUE(lockIsFree(sb.lockPath()));
  }
  // One lego call per run: the hung renewal was not retried.
  EXPECT_EQ(sb.calls("lego").size(), 2u);
}

// A post hook that leaves a background process ("systemctl reload nginx;
// sleep 600 &") ends the run when the hook's shell ends: the run neither
// waits for the background process nor keeps the lock.
TEST_F(RunSandbox, APostHookThatLeavesABackgroundProcessDoesNotHoldTheRun) {
  const std::string bgPid = sb.path("fake/background.pid");
  sb.global["post_hook"] = "echo reloaded; sleep 120 & echo $! > " + bgPid;
  sb.writeConfig();
  addJob(httpRunJob("web", {"web.example.org"}));
  auto run = sb.start({"issue", "web"});
  bool ended = waitUntil([&] { return run->finished(); }, 20s);
  std::string pid = sb.read("fake/background.pid");
  auto stopBackground = [&] {
    if (!pid.empty() && isRunning(std::stoi(pid))) ::kill(std::stoi(pid), SIGKILL);
  };
  if (!ended) stopBackground();
  RunResult r = run->wait();
  ASSERT_TRUE(ended) << "the run waited for the hook's background process";
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(isRunning(std::stoi(pid))) << "the background process is the hook's, left alone";
  stopBackground();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("hook=post stream=stdout | reloaded\n"), std::string::npos) << r.out;
  EXPECT_EQ(runLogLines(r.out).back(), "completed");
  EXPECT_TRUE(lockIsFree(sb.lockPath()));
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_TRUE(recorded[0].success);
}

// Eight runs at once: the one that takes the lock runs both jobs; its lego
// waits until the other seven have ended, so none of them can come after it.
TEST_F(RunSandbox, ConcurrentRunsLetExactlyOneRunTheJobs) {
  // The others must not wait for the lock: they end while the winner's lego waits for them.
  sb.global["lock_wait_seconds"] = 0;
  sb.writeConfig();
  addJob(httpRunJob("a.example.org", {"a.example.org"}));
  addJob(httpRunJob("b.example.org", {"b.example.org"}));
  const std::string release = sb.path("fake/release");
  RunOptions opts{.env = {{"FAKE_LEGO_SLEEP", "0.2"}, {"FAKE_LEGO_WAIT_FOR", release}}};
  std::vector<std::unique_ptr<BackgroundRun>> procs;
  for (int i = 0; i < 8; ++i) procs.push_back(sb.start({"renew", "--all"}, opts));
  bool othersEnded = waitUntil(
      [&] { return std::count_if(procs.begin(), procs.end(), [](auto& p) { return p->finished(); }) >= 7; }, 120s);
  sb.write("fake/release", "");
  ASSERT_TRUE(othersEnded) << "more than one run kept going";

  int winners = 0;
  pid_t winner = 0;
  for (auto& p : procs) {
    RunResult r = p->wait();
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* bad : {"database", "locked", "busy", "error", "WARN"})
      EXPECT_EQ(r.out.find(bad), std::string::npos) << bad;
    auto lines = runLogLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(isStartLine(lines[0]));
    if (lines.back() == "completed") {
      ++winners;
      winner = p->pid();
      EXPECT_EQ(lines.size(), 6u);
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{lines[0], "another acmewright instance running; exit"}));
    }
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(sb.calls("lego").size(), 2u);
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_TRUE(recorded[0].success);
  EXPECT_TRUE(recorded[1].success);
  EXPECT_EQ(eventCount(), 2);
  EXPECT_EQ(sb.readLock(), std::to_string(winner));
  EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
  std::string log = sb.read("acmewright.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8 + 7 + 5);
}

// The same with no database yet: eight processes create it at once.
TEST_F(RunSandbox, ConcurrentRunsCreateTheDatabaseWithoutErrors) {
  std::vector<std::unique_ptr<BackgroundRun>> procs;
  for (int i = 0; i < 8; ++i) procs.push_back(sb.start({"renew", "--all"}));
  for (auto& p : procs) {
    RunResult r = p->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(sql("SELECT count(*) FROM jobs;"), "0\n");
}

}  // namespace
}  // namespace awtest
