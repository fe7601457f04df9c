// Runs that meet another run: a run that finds the run lock held waits for
// it (up to lock_wait_seconds), and the run that takes the lock next finishes
// and reports every run that a killed process left in progress.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "cli/run_fixtures.hpp"

namespace awtest {
namespace {

using namespace std::chrono_literals;

// Holds the run lock of a sandbox the way another run would, until it goes away.
class HeldRunLock {
public:
  explicit HeldRunLock(const Sandbox& sb) {
    std::filesystem::create_directories(sb.lockDir());
    m_fd = ::open(sb.lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(m_fd, 0);
    EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0);
  }
  HeldRunLock(const HeldRunLock&) = delete;
  HeldRunLock& operator=(const HeldRunLock&) = delete;
  ~HeldRunLock() { release(); }
  void release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

private:
  int m_fd = -1;
};

class LockWait : public RunSandbox {
protected:
  // The value travels through the configuration file, so call this before starting the run it is
  // meant for.
  void waitSeconds(int seconds) {
    sb.global["lock_wait_seconds"] = seconds;
    sb.writeConfig();
  }
  // Polled while a run is starting, so a log file that does not exist yet counts as not having the
  // text.
  bool logHas(const std::string& text) const {
    return fileMode(sb.path("acmewright.log")) != -1 && sb.read("acmewright.log").find(text) != std::string::npos;
  }
};

TEST_F(LockWait, ASecondRunWaitsForTheFirstAndThenRuns) {
  addJob(httpRunJob("a", {"a.example.org"}));
  addJob(httpRunJob("b", {"b.example.org"}));
  auto first = sb.start({"issue", "a"}, {.env = {{"FAKE_LEGO_SLEEP", "3"}}});
  ASSERT_TRUE(waitUntil([&] { return logHas("event=run_start"); }));
  auto started = std::chrono::steady_clock::now();
  auto second = sb.run({"issue", "b"});
  auto took = std::chrono::steady_clock::now() - started;
  auto r1 = first->wait();
  ASSERT_EQ(r1.status, 0) << r1.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_GE(took, 1s);

  auto lines = runLogLines(second.out);
  ASSERT_GE(lines.size(), 3u) << second.out;
  EXPECT_TRUE(isStartLine(lines[0]));
  EXPECT_EQ(lines[1], "lock_file=\"" + sb.lockPath() + "\" wait_seconds=900 event=lock_wait");
  EXPECT_EQ(lines.back(), "completed");
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].jobName, "a");
  EXPECT_EQ(recorded[1].jobName, "b");
  EXPECT_TRUE(recorded[0].success && recorded[1].success);
  // The first had finished before the second started its run.
  EXPECT_LE(recorded[0].finishedAt.utc, recorded[1].startedAt.utc);
}

// A wait that runs out records each job that did not run as a failed run
// with its event (so `status` does not say never-run); without a wait the
// run gives up at once and records nothing.
TEST_F(LockWait, AWaitThatRunsOutOrNoWaitAtAllEndsTheRunSuccessfully) {
  addJob(httpRunJob("a", {"a.example.org"}));
  addJob(httpRunJob("b", {"b.example.org"}));
  struct Case {
    int wait;
    std::vector<std::string> args;
    std::vector<std::string> tail;      // the log lines after START
    std::vector<std::string> recorded;  // "job action" of the failed runs it records
  } cases[] = {
      {0, {"renew", "a"}, {"another acmewright instance running; exit"}, {}},
      {1,
       {"renew", "a"},
       {"lock_file=\"" + sb.lockPath() + "\" wait_seconds=1 event=lock_wait",
        "another acmewright instance running; exit",
        "WARN: job \"a\" was not renewed: another acmewright instance held the run lock for 1 s"},
       {"a renew"}},
      {1,
       {"issue", "--all"},
       {"lock_file=\"" + sb.lockPath() + "\" wait_seconds=1 event=lock_wait",
        "another acmewright instance running; exit",
        "WARN: jobs \"a\", \"b\" were not issued: another acmewright instance held the run lock for 1 s"},
       {"a run", "b run"}},
  };
  HeldRunLock held(sb);
  size_t seen = 0;  // the runs recorded by the cases before
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " wait " + std::to_string(c.wait));
    waitSeconds(c.wait);
    auto started = std::chrono::steady_clock::now();
    auto r = sb.run(c.args);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto lines = logLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(isStartLine(lines[0]));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.tail);
    EXPECT_GE(took, std::chrono::seconds(c.wait));
    EXPECT_LT(took, std::chrono::seconds(c.wait) + 5s);

    std::vector<std::string> got;
    auto all = runs();
    for (size_t i = seen; i < all.size(); ++i) {
      const aw::JobState& run = all[i];
      got.push_back(run.jobName + " " + std::string(aw::legoActionName(run.action)));
      EXPECT_FALSE(run.success);
      EXPECT_EQ(run.error, "not run: another run held the run lock for 1 s");
      EXPECT_EQ(sql("SELECT event_type FROM events WHERE run_id = " + std::to_string(run.runId) + ";"),
                "acmewright.job_failed\n");
    }
    EXPECT_EQ(got, c.recorded);
    seen = all.size();
  }
  EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});
  EXPECT_EQ(eventCount(), 3);
}

TEST_F(LockWait, SigtermEndsTheWaitAtOnceAndRecordsNothing) {
  addJob(httpRunJob("a", {"a.example.org"}));
  HeldRunLock held(sb);
  auto run = sb.start({"renew", "a"});
  ASSERT_TRUE(waitUntil([&] { return logHas("event=lock_wait"); }));
  auto signalled = std::chrono::steady_clock::now();
  run->signal(SIGTERM);
  auto r = run->wait();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
  EXPECT_EQ(r.status, 143);
  EXPECT_EQ(r.err, "interrupted by signal TERM\n");
  EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});
  EXPECT_EQ(runs().size(), 0u);
  EXPECT_EQ(eventCount(), 0);
}

// Two runs that do not share a lock (a lock file under a unit's private
// /tmp): the second must not finish the first, still running, as
// interrupted, and the first's own success is what gets recorded and spooled.
TEST_F(LockWait, ARunUnderAnotherLockLeavesARunThatStillRunsAlone) {
  addJob(httpRunJob("a", {"a.example.org"}));
  addJob(httpRunJob("b", {"b.example.org"}));
  const std::string release = sb.path("fake/release");
  auto first = sb.start({"issue", "a"}, {.env = {{"FAKE_LEGO_WAIT_FOR", release}}});
  ASSERT_TRUE(waitUntil([&] { return logHas("event=run_start"); }));
  sb.global["lock_file"] = sb.path("other/acmewright.lock");
  sb.writeConfig();

  auto second = sb.run({"issue", "b"});
  sb.write("fake/release", "");
  auto r1 = first->wait();
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(r1.status, 0) << r1.err;
  EXPECT_EQ(second.out.find("run_interrupted"), std::string::npos) << second.out;
  EXPECT_EQ(r1.out.find("non_fatal_error"), std::string::npos) << r1.out;

  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 2u);
  for (const auto& run : recorded) {
    EXPECT_TRUE(run.success) << run.jobName << ": " << run.error;
    EXPECT_EQ(sql("SELECT event_type FROM events WHERE run_id = " + std::to_string(run.runId) + ";"),
              "acmewright.job_succeeded\n")
        << run.jobName;
  }
  EXPECT_EQ(eventCount(), 2);
}

// A renewal killed with SIGKILL while lego runs (as by the out-of-memory killer).
class KilledRun : public RunSandbox {
protected:
  void SetUp() override {
    addJob(httpRunJob("web", {"web.example.org"}));
    addJob(httpRunJob("api", {"api.example.org"}));
    auto run = sb.start({"renew", "web"},
                        {.env = {{"FAKE_LEGO_EXEC_SLEEP", "120"}, {"FAKE_LEGO_PIDFILE", sb.path("fake/lego.pid")}}});
    ASSERT_TRUE(waitUntil([&] { return fileMode(sb.path("fake/lego.pid")) != -1; }));
    legoPid = std::stoi(sb.read("fake/lego.pid"));
    run->signal(SIGKILL);
    ASSERT_EQ(run->wait().status, 128 + SIGKILL);
    // lego gets SIGKILL from the kernel when its parent dies.
    ASSERT_TRUE(waitUntil([&] { return ::kill(legoPid, 0) != 0 || isZombie(legoPid); }, 5s));
  }
  void TearDown() override {
    if (legoPid > 0 && ::kill(legoPid, 0) == 0) ::kill(legoPid, SIGKILL);
  }
  static bool isZombie(pid_t pid) {
    std::string stat = TempDir::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
  }
  pid_t legoPid = 0;
};

TEST_F(KilledRun, TheNextRunOfAnyJobFinishesItAsFailedAndSpoolsItsEventOnce) {
  // Before that it shows as failed, and nothing is spooled for it.
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_FALSE(runs()[0].success);
  EXPECT_EQ(eventCount(), 0);

  // Two runs of the other job race to finish it.
  auto one = sb.start({"issue", "api"});
  auto two = sb.start({"issue", "api"});
  auto r1 = one->wait();
  auto r2 = two->wait();
  ASSERT_EQ(r1.status, 0) << r1.err;
  ASSERT_EQ(r2.status, 0) << r2.err;
  // The action is run although SetUp asked for renew, since web has no certificate to renew.
  const std::string line = "run_id=1 job=\"web\" action=run success=false event=run_interrupted";
  auto count = [&](const RunResult& r) {
    auto lines = logLines(r.out);
    return std::count(lines.begin(), lines.end(), line);
  };
  // Either run may get the lock first, so the sum is checked: 1 + 0 or 0 + 1.
  EXPECT_EQ(count(r1) + count(r2), 1) << r1.out << r2.out;

  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].runId, 1);
  EXPECT_FALSE(recorded[0].success);
  EXPECT_EQ(recorded[0].error, "interrupted: the run ended without finishing (killed?)");
  EXPECT_GE(recorded[0].finishedAt.utc, recorded[0].startedAt.utc);
  EXPECT_EQ(sql("SELECT event_type || ' ' || job_name || ' ' || delivery_status FROM events WHERE run_id = 1;"),
            "acmewright.job_failed web pending\n");
  // One event for the killed run and one for each of the two api runs.
  EXPECT_EQ(eventCount(), 3);
  auto payload = aw::json::parse(sql("SELECT payload_json FROM events WHERE run_id = 1;"));
  EXPECT_EQ(payload["raw"]["error"], "interrupted: the run ended without finishing (killed?)");
  EXPECT_EQ(payload["raw"]["action"], "run");

  // Later runs find nothing left to finish.
  auto again = sb.run({"issue", "api"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("run_interrupted"), std::string::npos) << again.out;
  // The fourth event is this run's own; a second one for run 1 would make five.
  EXPECT_EQ(eventCount(), 4);
}

}  // namespace
}  // namespace awtest
