/*
 * Builds a private directory per test, runs the program under test inside it, and checks what a
 * run printed. The Sandbox constructor writes the configuration and copies the fakes in; both ways
 * of running then build their environment from that directory. A foreground run goes through
 * runProgram and comes back as a finished RunResult, while a background run is spawned directly,
 * writes to files, and gives its RunResult only when waited for. The fakes' records under fake/
 * are read back afterwards, and the expect functions compare a RunResult or its text through
 * gtest.
 */
#include "cli/sandbox.hpp"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <chrono>
#include <regex>
#include <sys/wait.h>

#include "base/timetext.hpp"
#include "sys/process.hpp"

namespace awtest {

namespace fs = std::filesystem;

Sandbox::LockHome::LockHome() {
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and tmpl holds the
  // real name afterwards.
  std::string tmpl = "/dev/shm/acmewright-lock-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp " + tmpl + " failed");
  path = tmpl;
}

Sandbox::LockHome::~LockHome() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  fs::remove_all(path, ec);
}

Sandbox::Sandbox() {
  // The member initialisers have already run, so the temporary directory and the lock directory
  // name exist when these paths are built.
  global = aw::ojson{
      {"lego_bin", path("fakebin/lego")},
      {"lego_path", path("lego")},
      {"log_file", path("acmewright.log")},
      {"lock_file", lockPath()},
      {"post_hook", ""},
      {"env_file", path("acmewright.env")},
      {"state_db", statePath()},
      {"secret_key_file", path("secret/secret.key")},
      {"systemd_dir", path("systemd")},
      {"renew_retry_backoff_seconds", 1},
      // Nothing leaves loopback: a test that wants renewal information turns it on with a local CA.
      {"renewal_info", false},
  };
  writeConfig();
  fs::create_directories(path("fakebin"));
  // Must exist before any background run, because start opens its capture files here.
  fs::create_directories(path("fake"));
  for (const auto& entry : fs::directory_iterator(ACMEWRIGHT_FAKES_DIR)) {
    fs::path dest = fs::path(path("fakebin")) / entry.path().filename();
    fs::copy_file(entry.path(), dest, fs::copy_options::overwrite_existing);
    // Replaces the copied mode with 0750: without the execute bit a fake could not be started from
    // PATH.
    fs::permissions(dest, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
}

std::string Sandbox::readLock() const {
  std::ifstream in(lockPath(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Sandbox::writeConfig(const aw::ojson& extra) const {
  aw::ojson doc = extra;
  // Set after copying extra, so a "global" key in extra is overwritten by the member.
  doc["global"] = global;
  write("config.json", doc.dump(2) + "\n", 0600);
}

RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::optional<std::string>& stdinData, const std::string& cwd) {
  aw::ProcessSpec spec;
  spec.argv = argv;
  spec.env = env;
  spec.stdinData = stdinData;
  spec.cwd = cwd;
  auto r = aw::runProcess(spec);
  RunResult out;
  if (!r) {
    // When the process could not be run, status keeps its initial -1, which no exit code can
    // equal, and err carries the reason.
    out.err = r.error().text();
    return out;
  }
  // Follows the shell convention: death by SIGKILL (9) reads as 137, a plain exit 2 as 2.
  out.status = r->status.signal ? 128 + r->status.signal : r->status.code;
  out.out = std::move(r->out);
  out.err = std::move(r->err);
  return out;
}

std::vector<std::string> Sandbox::environment(const RunOptions& opts) const {
  std::map<std::string, std::string> env{
      {"PATH", path("fakebin") + ":/usr/local/bin:/usr/bin:/bin"},
      {"HOME", dir()},
      {"LANG", "C"},
      {"TZ", "UTC"},
      {"ACMEWRIGHT_CONFIG_PATH", configPath()},
      {"AW_SANDBOX", dir()},
  };
  for (const auto& [k, v] : opts.env) env[k] = v;
  // Removal comes after the additions, so a name in both env and unsetEnv ends up unset.
  for (const auto& k : opts.unsetEnv) env.erase(k);
  std::vector<std::string> envList;
  for (const auto& [k, v] : env) envList.push_back(k + "=" + v);
  return envList;
}

void expectOK(const RunResult& r, const std::string& out) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
}

void expectStored(const RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The first newline must also be the last character, which rules out a second line.
  EXPECT_TRUE((r.out.starts_with("added job ") || r.out.starts_with("updated job ")) && r.out.ends_with("\n") &&
              r.out.find('\n') == r.out.size() - 1)
      << r.out;
}

void expectUnitsWritten(const RunResult& r, const std::string& out) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, out);
  // The timers are the second word of each line of standard output.
  std::string timers;
  std::istringstream lines(out);
  // Takes what follows the last blank: "web a.timer" and "api b.timer" give " a.timer b.timer",
  // whose leading blank joins it to "--now".
  for (std::string line; std::getline(lines, line);) timers += " " + line.substr(line.rfind(' ') + 1);
  EXPECT_EQ(r.err, "systemctl enable --now" + timers + "\n");
}

// counts has to include its own newline, since the text after it must match the waiting line from
// the first digit. A failed ASSERT leaves only this function; the calling test goes on.
void expectFlushOutput(const std::string& out, const std::string& counts, int64_t waiting) {
  if (waiting == 0) {
    EXPECT_EQ(out, counts);
    return;
  }
  ASSERT_TRUE(out.starts_with(counts)) << out;
  std::smatch m;
  std::string rest = out.substr(counts.size());
  ASSERT_TRUE(std::regex_match(rest, m,
                               std::regex("([0-9]+) event\\(s\\) wait for a next attempt; the first is due "
                                          "at ([0-9T:Z-]+)\n")))
      << rest;
  EXPECT_EQ(m[1].str(), std::to_string(waiting));
  auto due = aw::parseRfc3339(m[2].str());
  ASSERT_TRUE(due) << m[2].str();
  // Failed attempts wait a minute at first, at most an hour.
  auto now = std::chrono::system_clock::now();
  // Five seconds of slack on both ends allow for the time between the flush and this check.
  EXPECT_GT(*due, now - std::chrono::seconds(5));
  EXPECT_LT(*due, now + std::chrono::hours(1) + std::chrono::seconds(5));
}

void expectError(const RunResult& r, const std::string& err) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err + "\n");
}

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& opts) const {
  std::vector<std::string> argv{ACMEWRIGHT_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, environment(opts), opts.stdinData, opts.cwd);
}

std::unique_ptr<BackgroundRun> Sandbox::start(const std::vector<std::string>& args, const RunOptions& opts) const {
  static std::atomic<int> counter{0};
  // The number is unique within the test process, so runs started side by side do not share
  // capture files.
  int n = ++counter;
  std::string out = path("fake/background-" + std::to_string(n) + ".out");
  std::string err = path("fake/background-" + std::to_string(n) + ".err");
  std::vector<std::string> argv{ACMEWRIGHT_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = environment(opts);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string input = opts.stdinFile.value_or("/dev/null");
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  int closedPipe[2] = {-1, -1};
  if (opts.closedStdout) {
    if (::pipe2(closedPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&fa, closedPipe[1], 1);
  } else {
    std::string target = opts.stdoutFile.value_or(out);
    posix_spawn_file_actions_addopen(&fa, 1, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions are carried out in the order added. With the chdir last, relative stdinFile and
  // stdoutFile names resolve against the test's own directory, not opts.cwd.
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  // These arrays point into the strings of argv and env, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // The reader of a closed standard output is gone before the run writes anything.
  for (int fd : closedPipe)
    if (fd >= 0) ::close(fd);
  if (rc != 0) throw std::runtime_error("posix_spawn " + argv[0] + " failed");
  return std::make_unique<BackgroundRun>(pid, out, err);
}

// Killing alone would leave a zombie, so the child is also waited for.
BackgroundRun::~BackgroundRun() {
  if (m_reaped) return;
  ::kill(m_pid, SIGKILL);
  (void)wait();
}

void BackgroundRun::signal(int sig) const {
  // Once reaped, the pid may belong to another process, so nothing is sent.
  if (!m_reaped) ::kill(m_pid, sig);
}

bool BackgroundRun::finished() {
  if (m_reaped) return true;
  int status = 0;
  // WNOHANG returns 0 while the child runs. A child can be reaped only once, so its status is kept
  // for a later wait.
  pid_t r = ::waitpid(m_pid, &status, WNOHANG);
  if (r == m_pid) {
    m_reaped = true;
    m_status = status;
  }
  return m_reaped;
}

RunResult BackgroundRun::wait() {
  // Skipped if finished already reaped the child. An interrupted waitpid is retried; another error
  // ends the loop and leaves status at -1.
  while (!m_reaped) {
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, 0);
    if (r == m_pid) {
      m_reaped = true;
      m_status = status;
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  RunResult res;
  if (m_reaped) res.status = WIFSIGNALED(m_status) ? 128 + WTERMSIG(m_status) : WEXITSTATUS(m_status);
  res.out = TempDir::readFile(m_outPath);
  res.err = TempDir::readFile(m_errPath);
  return res;
}

// Each record is a count line followed by that many NUL-terminated arguments, so arguments may
// contain blanks or newlines. For "2\nrun\0-v\0" the count ends at offset 1, "run" spans 2 to 4,
// "-v" starts at 6, and the next record would begin at 9.
std::vector<std::vector<std::string>> Sandbox::fakeArgv(const std::string& name) const {
  std::vector<std::vector<std::string>> calls;
  std::string data = read("fake/" + name + ".argv");
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) break;
    size_t count = std::stoul(data.substr(pos, nl - pos));
    pos = nl + 1;
    std::vector<std::string> args;
    for (size_t i = 0; i < count; ++i) {
      size_t end = data.find('\0', pos);
      // A record cut short yields the arguments completed so far.
      if (end == std::string::npos) break;
      args.push_back(data.substr(pos, end - pos));
      pos = end + 1;
    }
    calls.push_back(std::move(args));
  }
  return calls;
}

std::vector<std::string> Sandbox::calls(const std::string& name) const {
  std::vector<std::string> out;
  std::istringstream in(read("fake/" + name + ".calls"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace awtest
