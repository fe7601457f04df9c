#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "cli/sandbox.hpp"

namespace awtest {
namespace {

// Each bad input ends with one clear error line and exit status 1, without a
// sanitizer report, and leaves every existing file as it was.
void expectCleanFailure(const RunResult& r, const std::string& wantErr) { expectError(r, wantErr); }

TEST(BadInput, ConfigurationFiles) {
  struct Case {
    const char* name;
    std::string content;
    std::string err;
  } cases[] = {
      {"not_json", "state_db = /tmp/x\n",
       "parse config: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
       "'s'"},
      {"array", "[{\"global\":{}}]", "parse config: expected a JSON object, got array"},
      {"wrong_kind", R"({"global":{"renew_days":"30"}})",
       "parse config: global.renew_days: expected an integer, got string"},
      {"negative_retries", R"({"global":{"renew_retries":-1}})", "config defaults: renew_retries must be non-negative"},
      {"truncated", R"({"global":{"state_db":)",
       "parse config: parse error at line 1, column 23: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.write("config.json", c.content);
    auto r = sb.run({"doctor"});
    SCOPED_TRACE(c.name);
    expectCleanFailure(r, c.err);
    EXPECT_EQ(sb.read("config.json"), c.content);
    EXPECT_EQ(fileMode(sb.path("state")), -1) << "nothing created";
  }
}

TEST(BadInput, StateDatabasePaths) {
  {
    Sandbox sb;
    sb.write("plain", "a regular file");
    sb.global["state_db"] = sb.path("plain/state.db");
    sb.writeConfig();
    expectCleanFailure(sb.run({"doctor"}), "load jobs: state database " + sb.path("plain/state.db") + ": mkdir " +
                                               sb.path("plain") + ": not a directory");
    // Every command that loads the jobs, one of them or all, says so the same way.
    const std::string loadFailed = "config load failed: load jobs: state database " + sb.path("plain/state.db") +
                                   ": mkdir " + sb.path("plain") + ": not a directory";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"jobs", "list"},
                                                                                      {"jobs", "show", "web"},
                                                                                      {"jobs", "show", "web", "--json"},
                                                                                      {"status"},
                                                                                      {"status", "web"}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      expectCleanFailure(sb.run(args), loadFailed);
    }
    EXPECT_EQ(sb.read("plain"), "a regular file");
  }
  {
    Sandbox sb;
    std::string junk = "this is not an SQLite database, just text that is long enough to look like a header.\n";
    sb.write("state/acmewright.db", junk, 0600);
    expectCleanFailure(sb.run({"doctor"}), "load jobs: state database " + sb.statePath() + ": file is not a database");
    EXPECT_EQ(sb.read("state/acmewright.db"), junk);
  }
}

TEST(BadInput, DatabaseLockedLongerThanTheBusyTimeout) {
  Sandbox sb;
  ASSERT_EQ(sb.run({"doctor"}).status, 0);
  // Another process holds the write lock for longer than the 10 s busy timeout.
  RunResult holder;
  std::thread t([&] {
    holder = runProgram({"sqlite3", sb.statePath()}, {"PATH=/usr/bin:/bin"},
                        std::string("BEGIN EXCLUSIVE;\nINSERT INTO jobs (name, provider, domains_json) VALUES "
                                    "('held', 'http', '[]');\n.shell touch ") +
                            sb.path("held") + "\n.shell sleep 25\nROLLBACK;\n");
  });
  // Start only once the lock is really held, however slow the machine.
  for (int i = 0; i < 600 && ::access(sb.path("held").c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Readers are not held up by the writer and see only what was committed.
  auto read = sb.run({"jobs", "list"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out.find("held"), std::string::npos);
  auto start = std::chrono::steady_clock::now();
  auto r =
      sb.run({"jobs", "add", "web", "--provider", "http", "--domain", "web.example.com", "--http-webroot", "/srv"});
  auto waited = std::chrono::steady_clock::now() - start;
  t.join();
  expectCleanFailure(r, "database is locked");
  EXPECT_GE(waited, std::chrono::seconds(9)) << "the busy timeout was not honoured";
  EXPECT_EQ(holder.status, 0) << holder.err;
  // Once the lock is gone the store works and nothing of the held transaction remains.
  auto after = sb.run({"doctor"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("\njobs: 0\n"), std::string::npos);
}

}  // namespace
}  // namespace awtest
