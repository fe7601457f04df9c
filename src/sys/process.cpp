#include "sys/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/unique_fd.hpp"
#include "sys/signals.hpp"

extern char** environ;

namespace aw {

namespace {

using Clock = std::chrono::steady_clock;

// After SIGTERM, how long an interrupted child has before SIGKILL.
constexpr std::chrono::seconds kTermGrace{2};

Result<std::pair<UniqueFd, UniqueFd>> makePipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail("pipe: {}", errnoText(errno));
  return std::pair<UniqueFd, UniqueFd>{UniqueFd(p[0]), UniqueFd(p[1])};
}

std::string signalName(int sig) {
  const char* d = ::sigdescr_np(sig);
  std::string s = d ? d : fmt::format("signal {}", sig);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// The search path when PATH is unset or empty: the system's default, as the C
// library's exec functions use it when PATH is unset, never the current
// directory (which an empty PATH would otherwise name).
std::string defaultSearchPath() {
  size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string path(n, '\0');
  ::confstr(_CS_PATH, path.data(), n);
  path.resize(n - 1);
  return path;
}

// Everything the child needs, made before fork: between fork and exec only
// async-signal-safe calls are allowed.
struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  int stdinFd;  // -1: /dev/null
  int stdoutFd;
  int stderrFd;
  int reportFd;  // receives errno when the child cannot exec
  const char* cwd;  // nullptr: stay
  bool ownGroup;
  bool dieWithParent;
  pid_t parent;
  const sigset_t* mask;
};

[[noreturn]] void childFail(int reportFd, int err) {
  (void)!::write(reportFd, &err, sizeof err);
  ::_exit(127);
}

// Makes `src` the child's descriptor `dst`, open across exec.
bool moveFd(int src, int dst) {
  if (src == dst) return ::fcntl(dst, F_SETFD, 0) == 0;
  return ::dup2(src, dst) >= 0;
}

[[noreturn]] void runChild(const ChildSetup& c) {
  if (c.ownGroup) ::setpgid(0, 0);
  if (c.dieWithParent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFail(c.reportFd, errno);
    // The parent may have died before the death signal was armed.
    if (::getppid() != c.parent) ::_exit(127);
  }
  resetSignalsForChild();
  int in = c.stdinFd;
  if (in < 0) {
    in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) childFail(c.reportFd, errno);
  }
  if (!moveFd(in, 0) || !moveFd(c.stdoutFd, 1) || !moveFd(c.stderrFd, 2)) childFail(c.reportFd, errno);
  if (c.cwd && ::chdir(c.cwd) != 0) childFail(c.reportFd, errno);
  ::sigprocmask(SIG_SETMASK, c.mask, nullptr);
  ::execve(c.path, c.argv, c.envp);
  childFail(c.reportFd, errno);
}

// The running child: its pid, how to end it and whether it was reaped.
class Child {
public:
  Child(pid_t pid, bool ownGroup) : m_pid(pid), m_ownGroup(ownGroup) {
    m_pidFd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running when the call returns early is killed and reaped.
  ~Child() {
    if (m_reaped) return;
    signal(SIGKILL);
    (void)waitBlocking();
  }

  void signal(int sig) const {
    if (m_reaped) return;
    ::kill(m_ownGroup ? -m_pid : m_pid, sig);
  }

  // Reaps the child if it has ended; true when it has.
  bool poll() {
    if (m_reaped) return true;
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) setStatus(status);
    return m_reaped;
  }

  Result<void> waitBlocking() {
    while (!m_reaped) {
      int status = 0;
      pid_t r = ::waitpid(m_pid, &status, 0);
      if (r == m_pid) setStatus(status);
      else if (r < 0 && errno != EINTR) return fail("wait: {}", errnoText(errno));
    }
    return {};
  }

  [[nodiscard]] int pidFd() const { return m_pidFd.get(); }
  [[nodiscard]] bool reaped() const { return m_reaped; }
  [[nodiscard]] const ExitStatus& status() const { return m_status; }

private:
  void setStatus(int status) {
    m_reaped = true;
    m_pidFd.reset();
    if (WIFSIGNALED(status)) m_status.signal = WTERMSIG(status);
    else m_status.code = WEXITSTATUS(status);
  }

  pid_t m_pid;
  bool m_ownGroup;
  UniqueFd m_pidFd;
  bool m_reaped = false;
  ExitStatus m_status;
};

int msUntil(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

std::string ExitStatus::text() const {
  if (signal != 0) return "signal: " + signalName(signal);
  return fmt::format("exit status {}", code);
}

Result<ExitStatus> runProcessStreaming(const ProcessSpec& spec, const ChunkSink& onOut, const ChunkSink& onErr) {
  if (spec.argv.empty()) return fail("start: empty command");
  // A run interrupted by a signal starts nothing more.
  if (spec.cancel && spec.cancel->signal() != 0) return fail(*spec.cancel->err());
  const std::string& program = spec.argv[0];
  // The program that is looked up is the program that runs: the resolved path is started as it is.
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    auto found = lookPath(program);
    if (!found) return fail("start {}: {}", program, errnoText(ENOENT));
    path = *found;
  }

  TRY_ASSIGN(auto outPipe, makePipe());
  TRY_ASSIGN(auto errPipe, makePipe());
  TRY_ASSIGN(auto reportPipe, makePipe());
  std::pair<UniqueFd, UniqueFd> inPipe;
  if (spec.stdinData) {
    TRY_ASSIGN(inPipe, makePipe());
  }

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (spec.env) {
    for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  // No handler may run in the child before exec: block everything across fork.
  sigset_t all, oldMask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &oldMask);
  ChildSetup setup{path.c_str(),
                   argv.data(),
                   spec.env ? envp.data() : environ,
                   inPipe.first.get(),
                   outPipe.second.get(),
                   errPipe.second.get(),
                   reportPipe.second.get(),
                   spec.cwd.empty() ? nullptr : spec.cwd.c_str(),
                   spec.ownProcessGroup,
                   spec.dieWithParent,
                   ::getpid(),
                   &oldMask};
  pid_t pid = ::fork();
  if (pid == 0) runChild(setup);
  int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  if (pid < 0) return fail("start {}: {}", program, errnoText(forkErr));
  // Also set here, so that the group exists before any signal is sent to it.
  if (spec.ownProcessGroup) ::setpgid(pid, pid);
  Child child(pid, spec.ownProcessGroup);

  outPipe.second.reset();
  errPipe.second.reset();
  inPipe.first.reset();
  reportPipe.second.reset();
  {
    int childErr = 0;
    ssize_t n;
    while ((n = ::read(reportPipe.first.get(), &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof childErr)) {
      TRY(child.waitBlocking());
      return fail("start {}: {}", program, errnoText(childErr));
    }
  }

  // Feed standard input and drain both outputs in one loop, so that neither
  // side can fill a pipe and stall the other.
  std::string_view input = spec.stdinData ? std::string_view(*spec.stdinData) : std::string_view();
  if (input.empty()) inPipe.second.reset();
  if (inPipe.second) ::fcntl(inPipe.second.get(), F_SETFL, O_NONBLOCK);
  // A child that stops reading its input must not kill us with SIGPIPE where
  // the process has not ignored it. Block it in this thread only and discard
  // one that a failed write raised.
  sigset_t pipeSet, pipeOldMask;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &pipeOldMask);
  bool sawPipeError = false;

  const auto started = Clock::now();
  const int cancelFd = spec.cancel ? spec.cancel->doneFd() : -1;
  bool watchCancel = cancelFd >= 0;
  bool interrupted = false, timedOut = false, killed = false;
  Clock::time_point killAt{}, drainUntil{};
  char buf[16384];
  for (;;) {
    if (child.poll() && drainUntil == Clock::time_point{}) {
      drainUntil = Clock::now() + spec.drainGrace;
      inPipe.second.reset();
    }
    bool pipesOpen = outPipe.first || errPipe.first;
    if (child.reaped() && (!pipesOpen || Clock::now() >= drainUntil)) break;

    int timeoutMs = child.pidFd() >= 0 ? -1 : 50;  // without a pidfd, look at the child now and then
    auto limit = [&timeoutMs](int ms) { timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms); };
    if (child.reaped()) limit(msUntil(drainUntil));
    if (interrupted && !killed) limit(msUntil(killAt));
    if (spec.timeout.count() > 0 && !timedOut) limit(msUntil(started + spec.timeout));

    pollfd fds[5];
    UniqueFd* owners[5];
    nfds_t n = 0;
    for (UniqueFd* f : {&outPipe.first, &errPipe.first}) {
      if (*f) {
        fds[n] = {f->get(), POLLIN, 0};
        owners[n++] = f;
      }
    }
    if (inPipe.second) {
      fds[n] = {inPipe.second.get(), POLLOUT, 0};
      owners[n++] = &inPipe.second;
    }
    const nfds_t control = n;
    if (child.pidFd() >= 0) fds[n++] = {child.pidFd(), POLLIN, 0};
    if (watchCancel) fds[n++] = {cancelFd, POLLIN, 0};
    if (::poll(fds, n, timeoutMs) < 0 && errno != EINTR) break;

    for (nfds_t i = control; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd != cancelFd || !watchCancel) continue;
      // The descriptor stays readable: look at it once.
      watchCancel = false;
      if (spec.cancel->signal() != 0) {
        // A signal asks for an orderly end: the child's group gets the same
        // request and some time to wind down before it is killed.
        interrupted = true;
        child.signal(SIGTERM);
        killAt = Clock::now() + kTermGrace;
      } else {
        child.signal(SIGKILL);
      }
    }
    if (interrupted && !killed && Clock::now() >= killAt) {
      child.signal(SIGKILL);
      killed = true;
    }
    if (spec.timeout.count() > 0 && !timedOut && Clock::now() >= started + spec.timeout) {
      child.signal(SIGKILL);
      timedOut = true;
    }
    for (nfds_t i = 0; i < control; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == &inPipe.second) {
        ssize_t w = ::write(fds[i].fd, input.data(), input.size());
        if (w > 0) input.remove_prefix(static_cast<size_t>(w));
        if (w < 0 && errno == EPIPE) sawPipeError = true;
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) inPipe.second.reset();
        continue;
      }
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        std::string_view chunk(buf, static_cast<size_t>(r));
        if (owners[i] == &outPipe.first) onOut(chunk);
        else onErr(chunk);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->reset();
      }
    }
  }
  // Whatever a background grandchild still writes into the pipes is dropped from here on.
  outPipe.first.reset();
  errPipe.first.reset();
  inPipe.second.reset();
  if (sawPipeError) {
    struct timespec zero {};
    while (::sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &pipeOldMask, nullptr);

  TRY(child.waitBlocking());
  if (interrupted) return fail(*spec.cancel->err());
  if (timedOut) return fail("{} timed out after {} ms", program, spec.timeout.count());
  return child.status();
}

std::optional<std::string> lookPath(const std::string& program) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (executable(program)) return program;
    return std::nullopt;
  }
  const char* pathEnv = ::getenv("PATH");
  std::string path = pathEnv != nullptr && *pathEnv != '\0' ? std::string(pathEnv) : defaultSearchPath();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string_view dir = std::string_view(path).substr(start, end - start);
    std::string candidate = joinPath(dir.empty() ? "." : dir, program);
    if (executable(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Result<ProcessOutput> runProcess(const ProcessSpec& spec) {
  ProcessOutput out;
  TRY_ASSIGN(out.status, runProcessStreaming(
                             spec, [&](std::string_view c) { out.out.append(c); },
                             [&](std::string_view c) { out.err.append(c); }));
  return out;
}

}  // namespace aw
