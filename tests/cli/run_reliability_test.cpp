#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "cli/run_fixtures.hpp"

namespace awtest {
namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` has passed; whether it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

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

// A fake lego (its shell and its sleep) that outlived the acmewright that
// started it; ended by its own PIDs, never by name.
class OrphanedLego {
public:
  explicit OrphanedLego(std::vector<pid_t> pids) : m_pids(std::move(pids)) {}
  OrphanedLego(const OrphanedLego&) = delete;
  OrphanedLego& operator=(const OrphanedLego&) = delete;
  ~OrphanedLego() { end(); }

  [[nodiscard]] const std::vector<pid_t>& pids() const { return m_pids; }
  [[nodiscard]] bool running() const { return !m_pids.empty() && isRunning(m_pids[0]); }
  void end() {
    for (pid_t p : m_pids)
      if (isRunning(p)) ::kill(p, SIGKILL);
  }

private:
  std::vector<pid_t> m_pids;
};

// `renew web` (web renews www.example.org, so in a staging directory) killed
// with SIGKILL while its lego sleeps; the lego lives on as an orphan.
class KilledRenewal : public RunSandbox {
protected:
  void SetUp() override {
    addJob(webJob("web", {"www.example.org"}));
    makeRenewable("web");
    const std::string pidFile = sb.path("fake/lego.pid");
    auto run =
        sb.start({"renew", "web"}, RunOptions{.env = {{"FAKE_LEGO_SLEEP", "120"}, {"FAKE_LEGO_PIDFILE", pidFile}}});
    bool started = waitUntil([&] { return fileMode(pidFile) != -1; });
    if (started) {
      std::istringstream in(sb.read("fake/lego.pid"));
      std::vector<pid_t> pids;
      for (pid_t p; in >> p;) pids.push_back(p);
      orphan = std::make_unique<OrphanedLego>(std::move(pids));
    }
    run->signal(SIGKILL);
    killed = run->wait();
    ASSERT_TRUE(started) << "lego never started: " << killed.out << killed.err;
    ASSERT_EQ(orphan->pids().size(), 2u);
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_TRUE(orphan->running());
  }

  std::unique_ptr<OrphanedLego> orphan;
  RunResult killed;
};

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

// Neither the run lock nor the run log is handed down to lego, so a lego that
// outlives its run blocks no later run.
TEST_F(KilledRenewal, OrphanedLegoHoldsNeitherLockNorLogAndTheNextRunProceeds) {
  for (pid_t p : orphan->pids()) {
    for (const auto& f : openFiles(p)) {
      EXPECT_NE(f, sb.path("run/acmewright.lock")) << "pid " << p;
      EXPECT_NE(f, sb.path("acmewright.log")) << "pid " << p;
      EXPECT_FALSE(f.starts_with(sb.statePath())) << "pid " << p << ": " << f;
    }
  }

  auto next = sb.start({"renew", "web"});
  RunResult r = next->wait();
  EXPECT_TRUE(orphan->running()) << "the orphan must still be there for this to show anything";
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("another acmewright instance running"), std::string::npos) << r.out;
  EXPECT_EQ(logLines(r.out).back(), "completed");
  EXPECT_EQ(sb.read("run/acmewright.lock"), std::to_string(next->pid()));
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].error, "run in progress");
  EXPECT_TRUE(recorded[1].success);
}

TEST_F(KilledRenewal, NextRenewalRemovesTheLeftStagingDirectory) {
  orphan->end();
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

// Eight runs at once: the one that takes the lock runs both jobs; its lego
// waits until the other seven have ended, so none of them can come after it.
TEST_F(RunSandbox, ConcurrentRunsLetExactlyOneRunTheJobs) {
  addJob(webJob("a.example.org", {"a.example.org"}));
  addJob(webJob("b.example.org", {"b.example.org"}));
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
    auto lines = logLines(r.out);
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
  EXPECT_EQ(sb.read("run/acmewright.lock"), std::to_string(winner));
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
