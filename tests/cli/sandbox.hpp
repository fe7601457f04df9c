#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/json.hpp"
#include "support/temp_dir.hpp"

namespace awtest {

// What one run of the built binary printed and how it ended.
struct RunResult {
  int status = -1;  // exit code; 128 + signal when killed
  std::string out;
  std::string err;
};

// Options of one run.
struct RunOptions {
  std::map<std::string, std::string> env;  // added to (or replacing) the sandbox environment
  std::vector<std::string> unsetEnv;       // removed from it
  std::optional<std::string> stdinData;    // standard input, else /dev/null
  std::string cwd;                         // working directory, else the test's own
  std::optional<std::string> stdinFile;    // background runs only: standard input read from this file
  // Background runs only: standard output goes to this file (for example
  // /dev/full) instead of a capture file, or to a pipe whose reader is gone.
  std::optional<std::string> stdoutFile;
  bool closedStdout = false;
};

// One run of the binary in the background, for tests that signal it or run
// several at once. Its standard output and error go to files; standard input
// is /dev/null. The destructor kills (SIGKILL) and reaps a run not yet waited for.
class BackgroundRun {
public:
  // Takes over the started child `pid` whose output goes to `outPath` and `errPath`.
  BackgroundRun(pid_t pid, std::string outPath, std::string errPath)
      : m_pid(pid), m_outPath(std::move(outPath)), m_errPath(std::move(errPath)) {}
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  ~BackgroundRun();

  [[nodiscard]] pid_t pid() const { return m_pid; }
  // Sends `sig` to this process only (never to its children).
  void signal(int sig) const;
  // Whether it has ended, without waiting.
  [[nodiscard]] bool finished();
  // Waits for it to end and returns its status and output.
  RunResult wait();

private:
  pid_t m_pid;
  std::string m_outPath;
  std::string m_errPath;
  bool m_reaped = false;
  int m_status = -1;
};

// A temporary directory holding a configuration whose every path points
// inside it, and fakebin/ with fake lego, dig, systemctl and journalctl first
// on PATH (and the fake lego5, which `useLego5` selects). Runs build/acmewright with a clean environment.
//
// Layout: config.json, state/acmewright.db, lego/ (lego_path), acmewright.log,
// acmewright.env, secret/secret.key, systemd/ (unit dir), fakebin/, fake/
// (what the fakes record and read). The run lock lies apart, in a directory
// of its own below /dev/shm (`lockDir`, not created): a lock_file under /tmp
// or /var/tmp, where the sandbox itself usually is, is one the generated
// services would not share, and doctor and generate warn about it.
class Sandbox {
public:
  Sandbox();

  [[nodiscard]] const std::string& dir() const { return m_tmp.path(); }
  [[nodiscard]] std::string path(const std::string& rel) const { return m_tmp.path(rel); }
  [[nodiscard]] std::string configPath() const { return path("config.json"); }
  [[nodiscard]] std::string statePath() const { return path("state/acmewright.db"); }
  // The directory of the run lock (created by the first run that takes the lock) and the lock_file in it.
  [[nodiscard]] const std::string& lockDir() const { return m_lockDir; }
  [[nodiscard]] std::string lockPath() const { return m_lockDir + "/acmewright.lock"; }
  // What the run lock file holds; empty when there is none.
  [[nodiscard]] std::string readLock() const;

  // The `global` object written to config.json; change it and call `writeConfig`.
  aw::ojson global;
  // Writes config.json from `global` (plus `extra` top-level keys).
  void writeConfig(const aw::ojson& extra = aw::ojson::object()) const;

  // Points lego_bin at the fake lego 5 (tests/cli/fakes/lego5) instead of the
  // fake lego 4, and writes config.json.
  void useLego5() {
    global["lego_bin"] = path("fakebin/lego5");
    writeConfig();
  }

  // A run remembers what a lego program file said of itself: a test that
  // changes the fake's answers (fake/lego.version, fake/lego.help) after a run
  // makes fakebin/lego another file too, as a lego that answers otherwise is.
  void legoAnswersChanged() const { write("fakebin/lego", read("fakebin/lego") + "# answers changed\n", 0755); }

  // Writes `content` to `rel` with `mode`.
  void write(const std::string& rel, const std::string& content, mode_t mode = 0644) const {
    m_tmp.write(rel, content, mode);
  }
  [[nodiscard]] std::string read(const std::string& rel) const { return m_tmp.read(rel); }

  // Runs the binary with `args`; ACMEWRIGHT_CONFIG_PATH points at config.json.
  [[nodiscard]] RunResult run(const std::vector<std::string>& args, const RunOptions& opts = {}) const;

  // Starts the binary with `args` like `run`, in the background.
  [[nodiscard]] std::unique_ptr<BackgroundRun> start(const std::vector<std::string>& args,
                                                     const RunOptions& opts = {}) const;

  // The exact argument lists of the fake lego's calls, in call order.
  [[nodiscard]] std::vector<std::vector<std::string>> legoArgv() const { return fakeArgv("lego"); }

  // The exact argument lists of the calls of the fake `name` that keeps them
  // (fake/<name>.argv), in call order.
  [[nodiscard]] std::vector<std::vector<std::string>> fakeArgv(const std::string& name) const;

  // Lines the fake `name` recorded (one call per entry, the arguments joined by blanks).
  [[nodiscard]] std::vector<std::string> calls(const std::string& name) const;

private:
  // The clean environment of a run (NAME=value) with `opts` applied.
  [[nodiscard]] std::vector<std::string> environment(const RunOptions& opts) const;

  TempDir m_tmp;
  // Below /dev/shm, removed with the sandbox.
  struct LockHome {
    LockHome();
    ~LockHome();
    LockHome(const LockHome&) = delete;
    LockHome& operator=(const LockHome&) = delete;
    std::string path;
  } m_lockHome;
  std::string m_lockDir = m_lockHome.path + "/run";
};

// Expects a successful run that printed exactly `out` and nothing on standard error.
void expectOK(const RunResult& r, const std::string& out = "");
// Expects what `systemd generate` prints when it wrote units: exit status 0,
// exactly `out` ("JOB TIMER" lines), and on standard error only the one
// `systemctl enable --now` line naming each timer of `out` in its order.
void expectUnitsWritten(const RunResult& r, const std::string& out);
// Expects exit status 0, nothing on standard error and the one line of
// `jobs add` or `jobs update` naming what it stored.
void expectStored(const RunResult& r);
// Expects `out` of `events flush` to be the line `counts`, then, when
// `waiting` events wait after failed attempts, the line telling how many and
// when the first is due (within the hour of back-off ahead).
void expectFlushOutput(const std::string& out, const std::string& counts, int64_t waiting);
// Expects exit status 1, nothing on standard output and exactly the error line `err`.
void expectError(const RunResult& r, const std::string& err);

// Runs `argv` with `env` (NAME=value) in `cwd` (empty: here), capturing
// output; for tests that need a process outside the sandbox defaults.
[[nodiscard]] RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   const std::optional<std::string>& stdinData = std::nullopt,
                                   const std::string& cwd = "");

}  // namespace awtest
