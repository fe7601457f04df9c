#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cli/run_fixtures.hpp"

namespace awtest {
namespace {

using namespace std::chrono_literals;

// Runs `args` in the background and waits up to `limit` for the end. A run
// that hangs is killed (so the test fails instead of hanging) and reported
// with status -2.
RunResult runWithin(const Sandbox& sb, const std::vector<std::string>& args, const RunOptions& opts = {},
                    std::chrono::seconds limit = 15s) {
  auto run = sb.start(args, opts);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!run->finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (!run->finished()) {
    run->signal(SIGKILL);
    RunResult hung = run->wait();
    hung.status = -2;
    hung.err = "hung; killed after the time limit\n" + hung.err;
    return hung;
  }
  return run->wait();
}

// Makes a FIFO at `rel` in the sandbox; its path.
std::string makeFifo(const Sandbox& sb, const std::string& rel) {
  std::string path = sb.path(rel);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  return path;
}

// A FIFO or a device where a file is read whole never blocks: one line names
// the path, exit status 1.
TEST(HostileFiles, AFifoOrADeviceWhereAFileIsReadFailsAtOnce) {
  Sandbox sb;
  std::string fifo = makeFifo(sb, "input.fifo");
  sb.global["secret_key_file"] = makeFifo(sb, "secret/key.fifo");
  sb.writeConfig();
  struct Case {
    std::vector<std::string> args;
    std::string stdinFile;
    std::string err;
  } cases[] = {
      {{"--config", fifo, "doctor"}, "", "read config: read " + fifo + ": not a regular file"},
      {{"--config", "/dev/zero", "doctor"}, "", "read config: read /dev/zero: not a regular file"},
      {{"jobs", "import", fifo}, "", "read config: read " + fifo + ": not a regular file"},
      {{"jobs", "import", "/dev/urandom"}, "", "read config: read /dev/urandom: not a regular file"},
      {{"secrets", "set", "godaddy", "api_key"},
       "/dev/null",
       "read " + sb.path("secret/key.fifo") + ": not a regular file"},
      {{"secrets", "set", "liquidweb", "password"}, "/dev/zero", "read stdin: larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunOptions opts;
    if (!c.stdinFile.empty()) opts.stdinFile = c.stdinFile;
    auto r = runWithin(sb, c.args, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err + "\n");
  }
  EXPECT_EQ(sb.run({"secrets", "list"}).out, "PROVIDER  NAME\n") << "nothing was stored";
}

TEST(HostileFiles, FilesLargerThanAnyRealOneAreRefused) {
  Sandbox sb;
  sb.write("huge.json", "{\"jobs\": [" + std::string(17 << 20, ' ') + "]}");
  auto r = sb.run({"jobs", "import", sb.path("huge.json")});
  expectError(r, "read config: read " + sb.path("huge.json") + ": larger than 16 MiB");
  auto c = sb.run({"--config", sb.path("huge.json"), "doctor"});
  expectError(c, "read config: read " + sb.path("huge.json") + ": larger than 16 MiB");

  // A file within the size limit whose parsed form would not be: too many values, or nested too deeply.
  std::string many = "{\"jobs\": [0";
  for (int i = 0; i < 1'000'000; ++i) many += ",0";
  sb.write("many.json", many + "]}");
  expectError(sb.run({"jobs", "import", sb.path("many.json")}), "parse config: more than 1000000 JSON values");
  sb.write("deep.json", "{\"jobs\": " + std::string(64, '[') + std::string(64, ']') + "}");
  expectError(sb.run({"jobs", "import", sb.path("deep.json")}), "parse config: nested deeper than 64 levels");

  auto big = sb.run({"secrets", "set", "godaddy", "api_key"}, RunOptions{.stdinData = std::string((1 << 20) + 1, 'k')});
  expectError(big, "read stdin: larger than 1 MiB");
  auto fits = sb.run({"secrets", "set", "godaddy", "api_key"}, RunOptions{.stdinData = std::string(1 << 20, 'k')});
  expectOK(fits);
}

// Where a warning is the answer (an environment file or log file that cannot
// be used, credentials that cannot be loaded) it stays a warning and the run goes on.
class HostileRunFiles : public RunSandbox {};

TEST_F(HostileRunFiles, UnusableEnvironmentLogAndKeyFilesWarnAndTheRunGoesOn) {
  addJob(httpRunJob("web", {"web.example.org"}));
  addJob(dnsRunJob("gd", aw::Provider::Godaddy, {"gd.example.org"}));  // makes the run read the secret store
  sb.write("big.env", std::string((1 << 20) + 1, '#'), 0600);
  struct Case {
    std::string what;
    std::string key, value;
    std::string stream;  // "out" or "err"
    std::string warning;
  } cases[] = {
      {.what = "env file FIFO",
       .key = "env_file",
       .value = makeFifo(sb, "env.fifo"),
       .stream = "err",
       .warning = "WARN: could not load env file " + sb.path("env.fifo") + ": read " + sb.path("env.fifo") +
                  ": not a regular file"},
      {.what = "env file /dev/zero",
       .key = "env_file",
       .value = "/dev/zero",
       .stream = "err",
       .warning = "WARN: could not load env file /dev/zero: read /dev/zero: not a regular file"},
      {.what = "env file too large",
       .key = "env_file",
       .value = sb.path("big.env"),
       .stream = "err",
       .warning = "WARN: could not load env file " + sb.path("big.env") + ": read " + sb.path("big.env") +
                  ": larger than 1 MiB"},
      {.what = "log file FIFO",
       .key = "log_file",
       .value = makeFifo(sb, "log.fifo"),
       .stream = "out",
       .warning = "WARN: unable to configure file logger, using stdout only: open " + sb.path("log.fifo") +
                  ": not a regular file or device"},
      {.what = "secret key FIFO",
       .key = "secret_key_file",
       .value = makeFifo(sb, "key.fifo"),
       .stream = "err",
       .warning = "WARN: some credentials unavailable: read " + sb.path("key.fifo") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    aw::ojson saved = sb.global;
    sb.global[c.key] = c.value;
    sb.writeConfig();
    auto r = runWithin(sb, {"issue", "web"});
    sb.global = saved;
    sb.writeConfig();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string& text = c.stream == "out" ? r.out : r.err;
    EXPECT_TRUE(text.starts_with(c.warning + "\n")) << text;
    if (c.stream == "err") {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  EXPECT_EQ(runs().size(), std::size(cases));
}

// /dev/null stays usable as a log: a device is accepted, only a FIFO or socket is not.
TEST_F(HostileRunFiles, DevNullIsALog) {
  sb.global["log_file"] = "/dev/null";
  sb.writeConfig();
  addJob(httpRunJob("web", {"web.example.org"}));
  auto r = sb.run({"issue", "web"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(isStartLine(logLines(r.out).at(0))) << r.out;
  EXPECT_EQ(runLogLines(r.out).back(), "completed");
}

// Outside input in an error line is shown with its control characters
// escaped, so that it can never forge a second line.
TEST(HostileInput, ErrorLinesShowControlCharactersEscaped) {
  Sandbox sb;
  sb.write("acmewright.env", "", 0600);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"jobs", "show", "a\nERROR: fake"}, "job a\\nERROR: fake not found"},
      {{"jobs", "update", "a\rb", "--days", "1"}, "job a\\rb not found"},
      {{"history", "x\ny"}, "job x\\ny not found"},
      {{"secrets", "set", "godaddy", "key\nERROR: fake", "v"},
       "unsupported secret godaddy/key\\nerror: fake; run 'acmewright secrets providers'"},
      {{"secrets", "get", "godaddy\x1b[2J", "api_key"}, "unsupported provider \"godaddy\\x1b[2J\""},
      {{"jobs", "list", "--bad\nflag"}, "unknown flag: --bad\\nflag (see 'acmewright jobs list --help')"},
      {{"renew", "\tweb\n"}, "job \\tweb\\n not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  }
}

// SQLite's own messages name no file; the line does.
TEST(HostileInput, AStateDatabaseThatCannotBeOpenedIsNamed) {
  Sandbox sb;
  std::filesystem::create_directories(sb.path("state/acmewright.db"));
  expectError(sb.run({"doctor"}), "load jobs: state database " + sb.statePath() + ": unable to open database file");
  expectError(sb.run({"jobs", "list"}),
              "config load failed: load jobs: state database " + sb.statePath() + ": unable to open database file");
}

// A command's output that cannot be written is a failure with one line; a
// reader that closed the pipe early ends the listing quietly.
TEST(HostileInput, OutputThatCannotBeWrittenFailsTheCommandOrEndsItQuietly) {
  Sandbox sb;
  for (int i = 0; i < 3; ++i) {
    auto add = sb.run({"jobs", "add", "web" + std::to_string(i), "--provider", "http", "--domain",
                       "web" + std::to_string(i) + ".example.org", "--http-webroot", "/srv/www"});
    ASSERT_EQ(add.status, 0) << add.err;
  }
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"history", "--json"}},
               {{"jobs", "list", "--json"}},
               {{"jobs", "list"}},
               {{"secrets", "providers"}},
               {{"--help"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto full = runWithin(sb, c.args, RunOptions{.stdoutFile = "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "write standard output: no space left on device\n");

    auto closed = runWithin(sb, c.args, RunOptions{.closedStdout = true});
    EXPECT_EQ(closed.status, 0) << "a reader that went away is no failure";
    EXPECT_EQ(closed.err, "");
  }
}

// Endless input never ends the program with an abort: memory that runs out
// becomes one line and status 1.
TEST(HostileInput, RunningOutOfMemoryIsOneLineNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory does not fit the limit";
#else
  Sandbox sb;
  // Within the 16 MiB limit, but several copies of it do not fit the 30 MB of data allowed below.
  sb.write("big.json", "{\"global\": {\"post_hook\": \"" + std::string(15 << 20, 'x') + "\"}}");
  auto r = runProgram(
      {"/bin/sh", "-c", "ulimit -d 30000; exec \"$0\" --config \"$1\" doctor", ACMEWRIGHT_BIN, sb.path("big.json")},
      {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "out of memory\n");
#endif
}

// A killed `secrets set` leaves its staged key behind; the next key creation
// removes such leftovers once they are older than a minute.
TEST(HostileInput, StaleStagedKeysAreRemovedWhenAKeyIsCreated) {
  Sandbox sb;
  sb.write("secret/.secret.key.Ab12Cd", std::string(32, 'k'), 0600);
  sb.write("secret/.secret.key.Zz99Yy", std::string(32, 'k'), 0600);
  sb.write("secret/.secret.key.longer1", std::string(32, 'k'), 0600);
  sb.write("secret/.other.key.Qq11Ww", std::string(32, 'k'), 0600);
  auto aged = [&](const std::string& rel) {
    struct timespec times[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, sb.path(rel).c_str(), times, 0), 0);
  };
  aged("secret/.secret.key.Ab12Cd");
  aged("secret/.secret.key.longer1");
  aged("secret/.other.key.Qq11Ww");

  auto r = sb.run({"secrets", "set", "godaddy", "api_key"}, RunOptions{.stdinData = "v"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(sb.path("secret"))) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{".other.key.Qq11Ww", ".secret.key.Zz99Yy", ".secret.key.longer1", "secret.key"}))
      << "only the old staged key of this key file goes; a young one may belong to a live writer";
}

TEST(HostileInput, SecretsSetExamplesReadTheValueFromStandardInput) {
  Sandbox sb;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"secrets", "set", "--help"}, std::vector<std::string>{"secrets", "--help"}}) {
    auto r = sb.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string examples = r.out.substr(r.out.find("Examples:"));
    examples = examples.substr(0, examples.find("\n\n"));
    std::istringstream in(examples);
    for (std::string line; std::getline(in, line);) {
      auto at = line.find("secrets set ");
      if (at == std::string::npos) continue;
      // After "secrets set <provider> <name>" only a redirection of standard input may follow.
      std::istringstream words(line.substr(at + 12));
      std::string provider, name, rest;
      words >> provider >> name >> rest;
      EXPECT_TRUE(rest.empty() || rest == "<") << line;
    }
  }
}

}  // namespace
}  // namespace awtest
