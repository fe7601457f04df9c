#include "sys/process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/strings.hpp"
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

// The file that runs for `program`: the program that is looked up is the
// program that runs, so a bare name's resolved path is started as it is.
Result<std::string> programPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  auto found = lookPath(program);
  if (!found) return fail("start {}: {}", program, errnoText(ENOENT));
  return *found;
}

// The step at which the child gave up before its program ran.
enum class ChildStep : int { deathSignal, standardInput, descriptors, directory, exec };

// What the child writes to the report pipe when it gives up: one write far
// below PIPE_BUF, so the parent reads it whole or not at all.
struct ChildFailure {
  ChildStep step;
  int err;
};

// Everything the child needs, made before fork: between fork and exec only
// async-signal-safe calls are allowed.
struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  int stdinFd;  // -1: /dev/null
  int stdoutFd;
  int stderrFd;
  int reportFd;     // receives a ChildFailure when the child cannot exec
  const char* cwd;  // nullptr: stay
  bool ownGroup;
  bool dieWithParent;
  pid_t parent;
  const sigset_t* mask;
};

[[noreturn]] void childFail(int reportFd, ChildStep step, int err) {
  ChildFailure failure{step, err};
  (void)!::write(reportFd, &failure, sizeof failure);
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
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFail(c.reportFd, ChildStep::deathSignal, errno);
    // The parent may have died before the death signal was armed.
    if (::getppid() != c.parent) ::_exit(127);
  }
  resetSignalsForChild();
  int in = c.stdinFd;
  if (in < 0) {
    in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) childFail(c.reportFd, ChildStep::standardInput, errno);
  }
  if (!moveFd(in, 0) || !moveFd(c.stdoutFd, 1) || !moveFd(c.stderrFd, 2)) {
    childFail(c.reportFd, ChildStep::descriptors, errno);
  }
  if (c.cwd && ::chdir(c.cwd) != 0) childFail(c.reportFd, ChildStep::directory, errno);
  ::sigprocmask(SIG_SETMASK, c.mask, nullptr);
  ::execve(c.path, c.argv, c.envp);
  childFail(c.reportFd, ChildStep::exec, errno);
}

// `path` as the child resolved it: after its change of directory to `cwd`.
std::string asChildSees(const std::string& path, const std::string& cwd) {
  return cwd.empty() || path.starts_with('/') ? path : joinPath(cwd, path);
}

// The first bytes of `file`, as many as the kernel looks at to tell a script
// from a program; empty when it cannot be read.
std::string fileHead(const std::string& file) {
  auto fd = openRegularFile(file);
  if (!fd) return {};
  std::string head(256, '\0');
  ssize_t n = ::pread(fd->get(), head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

// The interpreter named by the #! line at the start of `head`, read as the
// kernel reads it: the first word after "#!" (empty when there is none);
// nullopt when `head` does not start with "#!".
std::optional<std::string> shebangInterpreter(std::string_view head) {
  if (!head.starts_with("#!")) return std::nullopt;
  std::string_view line = head.substr(2);
  line = line.substr(0, line.find('\n'));
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::string();
  line.remove_prefix(start);
  return std::string(line.substr(0, line.find_first_of(std::string_view(" \t\0", 3))));
}

// Why the interpreter `interp` of a #! line could not run, with relative
// names resolved in `cwd`; nullopt when nothing is seen wrong with it.
std::optional<std::string> interpreterProblem(const std::string& interp, const std::string& cwd) {
  if (interp.empty()) return "its #! line names no interpreter";
  // The line feed of a file with Windows line ends leaves a carriage return at the end of the name.
  if (interp.ends_with('\r')) return "its #! line ends with a carriage return (a file with Windows line ends)";
  std::string file = asChildSees(interp, cwd);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    return fmt::format("the interpreter {} named by its #! line does not exist", escapeControl(interp));
  }
  if (!S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0) {
    return fmt::format("the interpreter {} named by its #! line is not executable", escapeControl(interp));
  }
  return std::nullopt;
}

// Why exec of the existing `file` failed with `err` (ENOENT, EACCES or
// ENOEXEC), as the file shows it; nullopt when it does not.
std::optional<std::string> fileProblem(const std::string& file, int err, const std::string& cwd) {
  struct stat st {};
  // A file that is not there is what the system's own words say.
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return "a directory, not a program";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (err == EACCES && ::access(file.c_str(), X_OK) != 0) return "not executable";
  struct statvfs fs {};
  if (err == EACCES && ::statvfs(file.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0) {
    return "its file system is mounted noexec";
  }
  std::string head = fileHead(file);
  if (auto interp = shebangInterpreter(head)) return interpreterProblem(*interp, cwd);
  // The program exists, so what is missing is the loader it names (a program built for another system).
  if (err == ENOENT && head.starts_with("\x7f"
                                        "ELF"))
    return "the program loader it names does not exist";
  if (err == ENOEXEC) return "neither a program for this system nor a script with a #! line";
  return std::nullopt;
}

// How the arguments and environment exceed what exec takes (E2BIG).
std::string argumentsTooLong(const ProcessSpec& spec) {
  std::vector<std::string_view> env;
  if (spec.env) env.assign(spec.env->begin(), spec.env->end());
  else
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // The kernel's limit for one string (MAX_ARG_STRLEN), its final NUL included.
  const size_t oneLimit = 32 * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  size_t total = 0;  // as exec counts: each string with its NUL and its pointer
  for (size_t i = 0; i < spec.argv.size(); ++i) {
    if (spec.argv[i].size() >= oneLimit) {
      return fmt::format("argument {} is {} bytes long, more than the {} the system allows for one", i,
                         spec.argv[i].size(), sizeText(oneLimit));
    }
    total += spec.argv[i].size() + 1 + sizeof(char*);
  }
  for (std::string_view e : env) {
    if (e.size() >= oneLimit) {
      // The name only: the value may be a secret.
      return fmt::format("the environment variable {} is {} bytes long, more than the {} the system allows for one",
                         escapeControl(e.substr(0, e.find('='))), e.size(), sizeText(oneLimit));
    }
    total += e.size() + 1 + sizeof(char*);
  }
  const long limit = ::sysconf(_SC_ARG_MAX);
  if (limit > 0 && total > static_cast<size_t>(limit)) {
    return fmt::format("its arguments and environment take {} bytes, more than the {} the system allows", total,
                       sizeText(static_cast<size_t>(limit)));
  }
  return fmt::format("its arguments and environment take {} bytes, more than the system allows", total);
}

// Why exec of `path` for `spec` failed with `err`: in words where the file or
// the arguments show it, else the system's text.
std::string execFailureText(const ProcessSpec& spec, const std::string& path, int err) {
  if (err == E2BIG) return argumentsTooLong(spec);
  if (err == ENOENT || err == EACCES || err == ENOEXEC) {
    if (auto why = fileProblem(asChildSees(path, spec.cwd), err, spec.cwd)) return *why;
  }
  return errnoText(err);
}

// The running child: its pid, how to end it and whether it was reaped.
class Child {
public:
  Child(pid_t pid, bool ownGroup) : m_pid(pid), m_ownGroup(ownGroup) {
    m_pidFd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  }
  // The moved-from child is left as reaped: only one owner ends it.
  Child(Child&& o) noexcept
      : m_pid(o.m_pid),
        m_ownGroup(o.m_ownGroup),
        m_pidFd(std::move(o.m_pidFd)),
        m_reaped(std::exchange(o.m_reaped, true)),
        m_status(o.m_status) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child& operator=(Child&&) = delete;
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

// The parent's ends of the child's standard streams; `in` only when there is input to feed.
struct ChildPipes {
  UniqueFd in;
  UniqueFd out;
  UniqueFd err;
};

// A child whose program runs, and the pipes to it.
struct StartedChild {
  Child child;
  ChildPipes pipes;
};

std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// What the child reported before exec through the read end `reportFd`;
// nullopt when the pipe closed without a word, because exec closed it.
std::optional<ChildFailure> readChildFailure(int reportFd) {
  ChildFailure failure{};
  ssize_t n;
  while ((n = ::read(reportFd, &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof failure)) return std::nullopt;
  return failure;
}

// Starts `path` for `spec` and returns once its program runs; a child that
// could not exec is reaped and the call fails with the reason in words.
Result<StartedChild> startChild(const ProcessSpec& spec, const std::string& path) {
  TRY_ASSIGN(auto outPipe, makePipe());
  TRY_ASSIGN(auto errPipe, makePipe());
  TRY_ASSIGN(auto reportPipe, makePipe());
  std::pair<UniqueFd, UniqueFd> inPipe;
  if (spec.stdinData) {
    TRY_ASSIGN(inPipe, makePipe());
  }
  std::vector<char*> argv = cStrings(spec.argv);
  std::vector<char*> envp = spec.env ? cStrings(*spec.env) : std::vector<char*>{};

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
  // fork and exec, not posix_spawn, which has no step for the parent-death
  // signal: with `dieWithParent` the child arms prctl(PR_SET_PDEATHSIG,
  // SIGKILL), then compares getppid() with our pid taken before fork and
  // leaves at once when we died before the signal was armed. The other steps
  // posix_spawn could take as well: with `ownProcessGroup` the child first
  // leads a new process group; it puts back the dispositions the interrupt
  // watch replaced and SIGPIPE's default, opens /dev/null as standard input
  // when there is no input to feed, moves the pipes to 0, 1 and 2, changes to
  // `cwd`, restores the signal mask blocked around fork and execs, with only
  // async-signal-safe calls on what `setup` holds. A step that fails writes
  // which one it was and its errno to the report pipe (closed by a successful
  // exec); the parent puts an exec failure in words from the file afterwards.
  // The death signal follows the thread that forked, not the process: this
  // one, which waits for the child before it returns.
  pid_t pid = ::fork();
  if (pid == 0) runChild(setup);
  int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  if (pid < 0) return fail("start {}: {}", spec.argv[0], errnoText(forkErr));
  // Also set here, so that the group exists before any signal is sent to it.
  if (spec.ownProcessGroup) ::setpgid(pid, pid);
  StartedChild started{Child(pid, spec.ownProcessGroup),
                       ChildPipes{std::move(inPipe.second), std::move(outPipe.first), std::move(errPipe.first)}};

  outPipe.second.reset();
  errPipe.second.reset();
  inPipe.first.reset();
  reportPipe.second.reset();
  if (auto failure = readChildFailure(reportPipe.first.get())) {
    TRY(started.child.waitBlocking());
    std::string why =
        failure->step == ChildStep::exec ? execFailureText(spec, path, failure->err) : errnoText(failure->err);
    return fail("start {}: {}", spec.argv[0], why);
  }
  return started;
}

int msUntil(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

constexpr size_t kNoSlot = static_cast<size_t>(-1);

// The descriptors of one poll: the pump's pipes, the child's pidfd and the cancellation.
class PollSet {
public:
  // Adds `fd` waiting for `events`; returns its slot.
  size_t add(int fd, short events) {
    m_fds[m_count] = {fd, events, 0};
    return m_count++;
  }
  // Whether the descriptor in `slot` (kNoSlot: none) has something to say.
  [[nodiscard]] bool ready(size_t slot) const { return slot < m_count && m_fds[slot].revents != 0; }
  // Waits for at most `timeoutMs` (-1: no limit); false on an error other than an interruption.
  bool wait(int timeoutMs) { return ::poll(m_fds.data(), m_count, timeoutMs) >= 0 || errno == EINTR; }

private:
  std::array<pollfd, 5> m_fds{};
  nfds_t m_count = 0;
};

// SIGPIPE blocked in this thread while a child's input is fed: a child that
// stops reading must not kill us where the process has not ignored the
// signal. At the end the one a failed write raised is discarded.
class SigpipeBlock {
public:
  SigpipeBlock() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &m_set, &m_oldMask);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (m_raised) {
      struct timespec zero {};
      while (::sigtimedwait(&m_set, nullptr, &zero) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
  }
  // A write failed with EPIPE: a SIGPIPE is pending.
  void raised() { m_raised = true; }

private:
  sigset_t m_set{}, m_oldMask{};
  bool m_raised = false;
};

// Feeds the child's standard input and hands its output to the sinks as it
// arrives, in one loop, so that neither side can fill a pipe and stall the
// other. The pipes close with the pump: what a background grandchild still
// writes into them is dropped from then on.
class PipePump {
public:
  PipePump(ChildPipes pipes, std::string_view input, const ChunkSink& onOut, const ChunkSink& onErr)
      : m_in(std::move(pipes.in)),
        m_input(input),
        m_outputs{{{std::move(pipes.out), &onOut}, {std::move(pipes.err), &onErr}}} {
    if (m_input.empty()) m_in.reset();
    if (m_in) ::fcntl(m_in.get(), F_SETFL, O_NONBLOCK);
  }

  // Whether the child's standard output or error is still open.
  [[nodiscard]] bool outputOpen() const { return m_outputs[0].fd || m_outputs[1].fd; }
  void closeInput() { m_in.reset(); }

  // Adds the open pipes to `set`.
  void watch(PollSet& set) {
    for (auto& o : m_outputs) o.slot = o.fd ? set.add(o.fd.get(), POLLIN) : kNoSlot;
    m_inSlot = m_in ? set.add(m_in.get(), POLLOUT) : kNoSlot;
  }

  // Reads and writes what the pipes in `set` are ready for.
  void pump(const PollSet& set) {
    for (auto& o : m_outputs) {
      if (set.ready(o.slot)) read(o);
    }
    if (set.ready(m_inSlot)) feed();
  }

private:
  struct Output {
    UniqueFd fd;
    const ChunkSink* sink;
    size_t slot = kNoSlot;
  };

  static void read(Output& o) {
    char buf[16384];
    ssize_t r = ::read(o.fd.get(), buf, sizeof buf);
    if (r > 0) (*o.sink)(std::string_view(buf, static_cast<size_t>(r)));
    else if (r == 0 || (errno != EINTR && errno != EAGAIN)) o.fd.reset();
  }

  void feed() {
    ssize_t w = ::write(m_in.get(), m_input.data(), m_input.size());
    if (w > 0) m_input.remove_prefix(static_cast<size_t>(w));
    if (w < 0 && errno == EPIPE) m_sigpipe.raised();
    if ((w < 0 && errno != EAGAIN && errno != EINTR) || m_input.empty()) m_in.reset();
  }

  SigpipeBlock m_sigpipe;  // first: restored after the pipes have closed
  UniqueFd m_in;
  std::string_view m_input;  // what is still to be fed
  size_t m_inSlot = kNoSlot;
  std::array<Output, 2> m_outputs;  // standard output, standard error
};

// A moment at which something is due, and whether it has been acted on.
struct Deadline {
  Clock::time_point at;
  bool passed = false;

  // True once, when the moment has come.
  bool due() {
    if (passed || Clock::now() < at) return false;
    passed = true;
    return true;
  }
};

// Watches the child while the pump moves its output: its end, the time-out,
// the cancellation and the kill sequence that follows a signal, and how long
// the pipes are still read after the child has gone.
class Supervisor {
public:
  Supervisor(Child& child, const ProcessSpec& spec) : m_child(child), m_spec(spec) {
    if (spec.cancel) m_cancelFd = spec.cancel->doneFd();
    if (spec.timeout.count() > 0) m_timeout = Deadline{Clock::now() + spec.timeout};
  }

  // Pumps `pipes` until the child has ended and its pipes are closed or
  // drained, then reaps it and tells how it ended.
  Result<ExitStatus> run(ChildPipes pipes, const ChunkSink& onOut, const ChunkSink& onErr) {
    {
      std::string_view input = m_spec.stdinData ? std::string_view(*m_spec.stdinData) : std::string_view();
      PipePump pump(std::move(pipes), input, onOut, onErr);
      while (step(pump)) {
      }
    }
    TRY(m_child.waitBlocking());
    if (m_killAt) return fail(*m_spec.cancel->err());
    if (m_timeout && m_timeout->passed) {
      return fail("{} timed out after {} ms", m_spec.argv[0], m_spec.timeout.count());
    }
    return m_child.status();
  }

private:
  // One poll and what follows from it; false when the pumping is over.
  bool step(PipePump& pump) {
    if (childEnded()) pump.closeInput();
    if (m_drainUntil && (!pump.outputOpen() || Clock::now() >= *m_drainUntil)) return false;
    PollSet set;
    pump.watch(set);
    if (m_child.pidFd() >= 0) set.add(m_child.pidFd(), POLLIN);
    size_t cancelSlot = m_cancelFd >= 0 ? set.add(m_cancelFd, POLLIN) : kNoSlot;
    if (!set.wait(waitMs())) return false;
    if (set.ready(cancelSlot)) cancelled();
    if (m_killAt && m_killAt->due()) m_child.signal(SIGKILL);
    if (m_timeout && m_timeout->due()) m_child.signal(SIGKILL);
    pump.pump(set);
    return true;
  }

  // Reaps the child once it has ended, which starts the drain; true from then on.
  bool childEnded() {
    if (!m_child.poll()) return false;
    if (!m_drainUntil) m_drainUntil = Clock::now() + m_spec.drainGrace;
    return true;
  }

  // How long the next poll may wait: until the next deadline.
  [[nodiscard]] int waitMs() const {
    int ms = m_child.pidFd() >= 0 ? -1 : 50;  // without a pidfd, look at the child now and then
    auto limit = [&ms](int left) { ms = ms < 0 ? left : std::min(ms, left); };
    if (m_drainUntil) limit(msUntil(*m_drainUntil));
    if (m_killAt && !m_killAt->passed) limit(msUntil(m_killAt->at));
    if (m_timeout && !m_timeout->passed) limit(msUntil(m_timeout->at));
    return ms;
  }

  void cancelled() {
    // The descriptor stays readable: look at it once.
    m_cancelFd = -1;
    if (m_spec.cancel->signal() != 0) {
      // A signal asks for an orderly end: the child's group gets the same
      // request and some time to wind down before it is killed.
      m_child.signal(SIGTERM);
      m_killAt = Deadline{Clock::now() + kTermGrace};
    } else {
      m_child.signal(SIGKILL);
    }
  }

  Child& m_child;
  const ProcessSpec& m_spec;
  int m_cancelFd = -1;                            // -1: not watched (none, or already seen)
  std::optional<Deadline> m_killAt;               // set when a signal ended the context: SIGKILL after the grace
  std::optional<Deadline> m_timeout;              // set when the spec has a time-out
  std::optional<Clock::time_point> m_drainUntil;  // set when the child has been reaped
};

}  // namespace

std::string ExitStatus::text() const {
  if (signal != 0) return "signal: " + signalName(signal);
  return fmt::format("exit status {}", code);
}

Result<ExitStatus> runProcessStreaming(const ProcessSpec& spec, const ChunkSink& onOut, const ChunkSink& onErr) {
  if (spec.argv.empty()) return fail("start: empty command");
  // A run interrupted by a signal starts nothing more.
  if (spec.cancel && spec.cancel->signal() != 0) return fail(*spec.cancel->err());
  TRY_ASSIGN(std::string path, programPath(spec.argv[0]));
  TRY_ASSIGN(StartedChild started, startChild(spec, path));
  Supervisor supervisor(started.child, spec);
  return supervisor.run(std::move(started.pipes), onOut, onErr);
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
  TRY_ASSIGN(out.status,
             runProcessStreaming(
                 spec, [&](std::string_view c) { out.out.append(c); }, [&](std::string_view c) { out.err.append(c); }));
  return out;
}

}  // namespace aw
