#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "sys/process.hpp"
#include "sys/signals.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Whether process `pid` exists and is not a zombie (nobody may reap orphans here).
bool isRunning(pid_t pid) {
  std::string stat = awtest::TempDir::readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Ends the process whose PID the file `pidFile` holds, once it is there; by
// its own PID, never by name.
void killFromFile(const awtest::TempDir& dir, const std::string& pidFile) {
  std::string pid = dir.read(pidFile);
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
}

// A post hook like "systemctl reload nginx; sleep 600 &" leaves a background
// process that holds the child's pipes open. The call ends with the child; what
// the background process writes within the grace period is still taken.
TEST(RunProcess, EndsWithTheChildNotWithTheEndOfItsPipes) {
  awtest::TempDir dir;
  const std::string pidFile = dir.path("background.pid");
  aw::ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "echo started; (sleep 0.2; echo late; exec sleep 60) & echo $! > '" + pidFile + "'"};
  spec.drainGrace = 1500ms;

  // Without the mend the call would wait the whole minute; the watchdog ends
  // the background process after 20 s so that the test fails instead of hanging.
  std::atomic<bool> returned{false}, watchdogFired{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 400 && !returned; ++i) std::this_thread::sleep_for(50ms);
    if (!returned) {
      watchdogFired = true;
      killFromFile(dir, "background.pid");
    }
  });
  auto out = aw::runProcess(spec);
  returned = true;
  watchdog.join();
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_FALSE(watchdogFired) << "the call waited for the background process";
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out, "started\nlate\n");
  // The background process is the hook's business: it is left running.
  std::string pid = dir.read("background.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(isRunning(std::stoi(pid)));
  killFromFile(dir, "background.pid");
}

TEST(RunProcess, OwnProcessGroupAndATimeout) {
  aw::ProcessSpec group;
  group.argv = {"/bin/sh", "-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat)"};
  group.ownProcessGroup = true;
  group.dieWithParent = true;
  auto out = aw::runProcess(group);
  ASSERT_TRUE(out) << out.error().text();
  auto blank = out->out.find(' ');
  ASSERT_NE(blank, std::string::npos) << out->out;
  EXPECT_EQ(out->out.substr(0, blank) + "\n", out->out.substr(blank + 1)) << "the child leads its own group";
  EXPECT_NE(std::to_string(::getpgrp()) + "\n", out->out.substr(blank + 1));

  aw::ProcessSpec slow;
  slow.argv = {"/bin/sh", "-c", "exec sleep 60"};
  slow.timeout = 200ms;
  auto timedOut = aw::runProcess(slow);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().text(), "/bin/sh timed out after 200 ms");
}

// SIGTERM under an InterruptWatch ends the watched context, and with it the
// child's whole group and the call; no child under that context starts afterwards.
TEST(RunProcess, AnInterruptionEndsTheChildsGroup) {
  awtest::TempDir dir;
  aw::Context ctx;
  auto watch = aw::InterruptWatch::install(ctx);
  ASSERT_TRUE(watch) << watch.error().text();
  aw::ProcessSpec spec;
  spec.cancel = ctx;
  // The shell's background child is in its group: it must go too.
  spec.argv = {"/bin/sh", "-c", "sleep 60 & echo $! > '" + dir.path("bg.pid") + "'; wait"};
  spec.ownProcessGroup = true;
  std::thread signaller([&] {
    for (int i = 0; i < 200 && dir.read("bg.pid").empty(); ++i) std::this_thread::sleep_for(20ms);
    ::kill(::getpid(), SIGTERM);
  });
  auto r = aw::runProcess(spec);
  signaller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(aw::errInterrupted));
  EXPECT_EQ(r.error().text(), "interrupted by signal TERM");
  EXPECT_EQ(ctx.signal(), SIGTERM);
  EXPECT_EQ(aw::interruptSignal(), SIGTERM);
  std::string bg = dir.read("bg.pid");
  ASSERT_FALSE(bg.empty());
  pid_t bgPid = std::stoi(bg);
  for (int i = 0; i < 100 && isRunning(bgPid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(isRunning(bgPid)) << "the background process of the group survived";

  aw::ProcessSpec next;
  next.argv = {"/bin/true"};
  next.cancel = ctx;
  auto refused = aw::runProcess(next);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(aw::errInterrupted));
}

// How the end of the context ends a child: a signal asks the child's group
// to stop and kills it only after the grace of two seconds; a plain cancel
// kills it at once and the call returns how it ended.
TEST(RunProcess, TheWayTheContextEndedDecidesHowTheChildEnds) {
  struct Case {
    const char* name;
    const char* script;  // started under the context, which ends once the child is ready
    bool bySignal;
    std::string wantError;  // empty: the call returns the child's status
    std::string wantOut;
    std::chrono::milliseconds atLeast;
  } cases[] = {
      {.name = "a signal lets the child wind down",
       .script = "trap 'echo term; exit 0' TERM; echo ready; while :; do sleep 0.05; done",
       .bySignal = true,
       .wantError = "interrupted by signal TERM",
       .wantOut = "ready\nterm\n",
       .atLeast = 0ms},
      {.name = "a child deaf to the signal is killed after the grace",
       .script = "trap '' TERM; echo ready; while :; do sleep 0.05; done",
       .bySignal = true,
       .wantError = "interrupted by signal TERM",
       .wantOut = "ready\n",
       .atLeast = 1900ms},
      {.name = "a plain cancel kills at once",
       .script = "trap 'echo term; exit 0' TERM; echo ready; while :; do sleep 0.05; done",
       .bySignal = false,
       .wantError = "",
       .wantOut = "ready\n",
       .atLeast = 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    aw::Context ctx;
    aw::ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", c.script};
    spec.ownProcessGroup = true;
    spec.cancel = ctx;
    std::string out;
    std::chrono::steady_clock::time_point endedAt;
    auto onOut = [&](std::string_view chunk) {
      out.append(chunk);
      if (out == "ready\n") {
        endedAt = std::chrono::steady_clock::now();
        if (c.bySignal) ctx.cancelBySignal(SIGTERM);
        else ctx.cancel();
      }
    };
    auto r = aw::runProcessStreaming(spec, onOut, [](std::string_view) {});
    auto took = std::chrono::steady_clock::now() - endedAt;
    EXPECT_EQ(out, c.wantOut);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, 10s);
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->text(), "signal: killed");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.wantError);
      EXPECT_TRUE(r.error().is(aw::errInterrupted));
    }
  }
}

// Standard input is fed while the output is read, so a child that echoes an
// input larger than a pipe holds cannot stall; a child that closes its input
// ends the feed, and the SIGPIPE of the failed write neither ends this process
// nor stays pending or blocked after the call.
TEST(RunProcess, InputIsFedWhileTheOutputIsRead) {
  const std::string input(1 << 20, 'i');
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string wantOut;
  } cases[] = {
      {"a child that echoes it all", {"/bin/cat"}, input},
      {"a child that closes its input", {"/bin/sh", "-c", "head -c 3; exec 0<&-; sleep 0.2"}, "iii"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    aw::ProcessSpec spec;
    spec.argv = c.argv;
    spec.stdinData = input;
    auto r = aw::runProcess(spec);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->status.success()) << r->status.text();
    EXPECT_EQ(r->out, c.wantOut);
    sigset_t pending, blocked;
    ::sigpending(&pending);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    EXPECT_FALSE(sigismember(&blocked, SIGPIPE));
  }
}

// A file that exists but that exec refuses is told in words; a file that is
// not there keeps the system's words.
TEST(RunProcess, AnExecFailureSaysWhyTheFileCannotRun) {
  awtest::TempDir dir;
  dir.write("crlf", "#!/bin/sh\r\necho ran\r\n", 0755);
  dir.write("no-interpreter", "#!/bin/aw-no-such-shell -e\necho ran\n", 0755);
  dir.write("not-executable", "#!/bin/sh\necho ran\n", 0644);
  dir.write("interpreter-not-executable", "#!" + dir.path("not-executable") + "\necho ran\n", 0755);
  dir.write("empty-shebang", "#!\necho ran\n", 0755);
  dir.write("no-shebang", "echo ran\n", 0755);
  dir.write("dir/file", "", 0644);
  // A real program whose loader is renamed to one that does not exist, as for a program built for another system.
  std::string program = awtest::TempDir::readFile("/bin/true");
  const bool patched = program.find("/ld-linux") != std::string::npos;
  if (patched) program.replace(program.find("/ld-linux"), 9, "/ld-nolnx");
  dir.write("foreign-program", program, 0755);

  const auto oneLimit = 32 * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::string want;
  } cases[] = {
      {"crlf",
       {dir.path("crlf")},
       "start " + dir.path("crlf") + ": its #! line ends with a carriage return (a file with Windows line ends)"},
      {"no-interpreter",
       {dir.path("no-interpreter")},
       "start " + dir.path("no-interpreter") +
           ": the interpreter /bin/aw-no-such-shell named by its #! line does not exist"},
      {"not-executable", {dir.path("not-executable")}, "start " + dir.path("not-executable") + ": not executable"},
      {"interpreter-not-executable",
       {dir.path("interpreter-not-executable")},
       "start " + dir.path("interpreter-not-executable") + ": the interpreter " + dir.path("not-executable") +
           " named by its #! line is not executable"},
      {"empty-shebang",
       {dir.path("empty-shebang")},
       "start " + dir.path("empty-shebang") + ": its #! line names no interpreter"},
      {"no-shebang",
       {dir.path("no-shebang")},
       "start " + dir.path("no-shebang") + ": neither a program for this system nor a script with a #! line"},
      {"directory", {dir.path("dir")}, "start " + dir.path("dir") + ": a directory, not a program"},
      {"missing file", {dir.path("missing")}, "start " + dir.path("missing") + ": no such file or directory"},
      {"missing directory",
       {dir.path("missing/lego")},
       "start " + dir.path("missing/lego") + ": no such file or directory"},
      {"one argument too long",
       {"/bin/true", "-v", std::string(oneLimit, 'x')},
       fmt::format("start /bin/true: argument 2 is {} bytes long, more than the {} KiB the system allows for one",
                   oneLimit, oneLimit / 1024)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    aw::ProcessSpec spec;
    spec.argv = c.argv;
    auto r = aw::runProcess(spec);
    ASSERT_FALSE(r) << r->out << r->err;
    EXPECT_EQ(r.error().text(), c.want);
  }

  if (patched) {
    aw::ProcessSpec foreign;
    foreign.argv = {dir.path("foreign-program")};
    auto r = aw::runProcess(foreign);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "start " + dir.path("foreign-program") + ": the program loader it names does not exist");
  }
}

// Arguments and environment that are too long together name the bytes they
// take, counted as exec counts them (each string with its NUL and its pointer);
// a long environment entry is named without its value.
TEST(RunProcess, ArgumentsTooLongForExecSayHowLong) {
  aw::ProcessSpec many;
  many.argv = {"/bin/true"};
  for (int i = 0; i < 80; ++i) many.argv.push_back(std::string(100'000, 'a'));
  many.env = std::vector<std::string>{"A=b"};
  size_t total = (9 + 1 + sizeof(char*)) + 80 * (100'000 + 1 + sizeof(char*)) + (3 + 1 + sizeof(char*));
  auto r = aw::runProcess(many);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with(
      fmt::format("start /bin/true: its arguments and environment take {} bytes, more than the ", total)))
      << r.error().text();

  aw::ProcessSpec secret;
  secret.argv = {"/bin/true"};
  secret.env = std::vector<std::string>{"A=b", "AW_TOKEN=" + std::string(1'000'000, 's')};
  r = aw::runProcess(secret);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with(
      "start /bin/true: the environment variable AW_TOKEN is 1000009 bytes long, more than the "))
      << r.error().text();
}

// Without PATH the lookup uses the system's default path, as the start does,
// and never the current directory.
TEST(LookPath, WithoutPathNeverSearchesTheCurrentDirectory) {
  awtest::TempDir dir;
  dir.write("aw-test-program", "#!/bin/sh\necho ran\n", 0755);
  awtest::EnvGuard env;
  env.unset("PATH");
  std::string before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto found = aw::lookPath("aw-test-program");
  auto sh = aw::lookPath("sh");
  aw::ProcessSpec spec;
  spec.argv = {"aw-test-program"};
  auto ran = aw::runProcess(spec);
  std::filesystem::current_path(before);

  EXPECT_EQ(found, std::nullopt);
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(*sh == "/bin/sh" || *sh == "/usr/bin/sh") << *sh;
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "start aw-test-program: no such file or directory");
}

TEST(LookPath, TheResolvedPathIsWhatRuns) {
  awtest::TempDir dir;
  dir.write("a/prog", "#!/bin/sh\necho first\n", 0755);
  dir.write("b/prog", "#!/bin/sh\necho second\n", 0755);
  dir.write("c/prog", "not executable\n", 0644);
  awtest::EnvGuard env;
  env.set("PATH", dir.path("c") + ":" + dir.path("a") + ":" + dir.path("b"));
  EXPECT_EQ(aw::lookPath("prog"), dir.path("a") + "/prog");
  aw::ProcessSpec spec;
  spec.argv = {"prog"};
  auto out = aw::runProcess(spec);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->out, "first\n");
}

}  // namespace
