#include "sys/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace aw {

namespace {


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

}  // namespace

std::string ExitStatus::text() const {
  if (signal != 0) return "signal: " + signalName(signal);
  return fmt::format("exit status {}", code);
}

Result<ExitStatus> runProcessStreaming(const ProcessSpec& spec, const ChunkSink& onOut, const ChunkSink& onErr) {
  if (spec.argv.empty()) return fail("start: empty command");
  TRY_ASSIGN(auto outPipe, makePipe());
  TRY_ASSIGN(auto errPipe, makePipe());
  TRY_ASSIGN(auto inPipe, makePipe());

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (spec.stdinData) posix_spawn_file_actions_adddup2(&fa, inPipe.first.get(), 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe.second.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe.second.get(), 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd.c_str());

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (spec.env) {
    for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), spec.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fail("start {}: {}", spec.argv[0], errnoText(rc));

  outPipe.second.reset();
  errPipe.second.reset();
  inPipe.first.reset();

  // Feed standard input and drain both outputs in one loop, so that neither
  // side can fill a pipe and stall the other.
  std::string_view input = spec.stdinData ? std::string_view(*spec.stdinData) : std::string_view();
  if (!spec.stdinData || input.empty()) inPipe.second.reset();
  if (inPipe.second.get() >= 0) ::fcntl(inPipe.second.get(), F_SETFL, O_NONBLOCK);
  // A child that stops reading its input must not kill us with SIGPIPE. Block
  // it in this thread only (other threads and the process-wide disposition
  // stay as they are; the child was started before, with our normal mask) and
  // discard one that a failed write raised.
  sigset_t pipeSet, oldMask;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  bool sawPipeError = false;

  char buf[16384];
  bool watchCancel = spec.cancelFd >= 0;
  while (outPipe.first.get() >= 0 || errPipe.first.get() >= 0) {
    pollfd fds[4];
    nfds_t n = 0;
    UniqueFd* owners[4];
    for (UniqueFd* f : {&outPipe.first, &errPipe.first}) {
      if (f->get() >= 0) {
        fds[n] = {f->get(), POLLIN, 0};
        owners[n++] = f;
      }
    }
    if (inPipe.second.get() >= 0) {
      fds[n] = {inPipe.second.get(), POLLOUT, 0};
      owners[n++] = &inPipe.second;
    }
    if (watchCancel) {
      fds[n] = {spec.cancelFd, POLLIN, 0};
      owners[n++] = nullptr;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == nullptr) {
        // Cancelled: kill the child and keep draining until its pipes close.
        ::kill(pid, SIGKILL);
        watchCancel = false;
        continue;
      }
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
  inPipe.second.reset();
  if (sawPipeError) {
    struct timespec zero {};
    while (::sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("wait {}: {}", spec.argv[0], errnoText(errno));
  }
  ExitStatus es;
  if (WIFSIGNALED(status)) es.signal = WTERMSIG(status);
  else es.code = WEXITSTATUS(status);
  return es;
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
  std::string_view path = pathEnv ? pathEnv : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(start, end - start);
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
