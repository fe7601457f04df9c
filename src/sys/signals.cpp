#include "sys/signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "base/files.hpp"

namespace aw {

const Sentinel errInterrupted{"interrupted"};

namespace {

// The process-wide state of the one InterruptWatch; only lock-free atomics,
// so that the handler may touch them.
std::atomic<int> g_readFd{-1};
std::atomic<int> g_writeFd{-1};
std::atomic<int> g_signal{0};
struct sigaction g_oldTerm {};
struct sigaction g_oldInt {};

static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onInterrupt(int sig) {
  int saved = errno;
  int expected = 0;
  g_signal.compare_exchange_strong(expected, sig);
  char byte = 1;
  // The pipe is non-blocking; once it holds a byte nothing more is needed.
  if (int fd = g_writeFd.load(); fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

void ignoreSigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

Result<InterruptWatch> InterruptWatch::install() {
  if (g_readFd.load() >= 0) return fail("interrupt watch already installed");
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe: {}", errnoText(errno));
  g_signal.store(0);
  g_readFd.store(p[0]);
  g_writeFd.store(p[1]);
  InterruptWatch watch;
  watch.m_active = true;
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &sa, &g_oldTerm) != 0 || ::sigaction(SIGINT, &sa, &g_oldInt) != 0)
    return fail("sigaction: {}", errnoText(errno));
  return watch;
}

InterruptWatch::InterruptWatch(InterruptWatch&& o) noexcept : m_active(std::exchange(o.m_active, false)) {}

InterruptWatch::~InterruptWatch() {
  if (!m_active) return;
  ::sigaction(SIGTERM, &g_oldTerm, nullptr);
  ::sigaction(SIGINT, &g_oldInt, nullptr);
  // The signal that arrived stays known (`interruptSignal`) for the exit status.
  int w = g_writeFd.exchange(-1);
  int r = g_readFd.exchange(-1);
  if (w >= 0) ::close(w);
  if (r >= 0) ::close(r);
}

void resetSignalsForChild() {
  if (g_readFd.load() >= 0) {
    ::sigaction(SIGTERM, &g_oldTerm, nullptr);
    ::sigaction(SIGINT, &g_oldInt, nullptr);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGPIPE, &dfl, nullptr);
}

int interruptFd() { return g_readFd.load(); }

int interruptSignal() { return g_signal.load(); }

bool interrupted() { return g_readFd.load() >= 0 && g_signal.load() != 0; }

std::string signalAbbrev(int sig) {
  const char* a = ::sigabbrev_np(sig);
  return a ? std::string(a) : fmt::format("{}", sig);
}

Error interruptedError() {
  Error e(fmt::format("interrupted by signal {}", signalAbbrev(interruptSignal())));
  e.with(errInterrupted);
  return e;
}

}  // namespace aw
