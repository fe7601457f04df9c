/*
 * Turns SIGTERM and SIGINT into the end of one watched context, through process-wide atomics the
 * handler can touch. Installing a watch copies the context, publishes the copy's address and then
 * sets the handlers; the destructor undoes this in reverse. A forked child uses the dispositions
 * saved at install to reset itself before exec.
 */
#include "sys/signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include "base/files.hpp"

namespace aw {

namespace {

// The process-wide state of the one InterruptWatch; only lock-free atomics,
// so that the handler may touch them.
std::atomic<const Context*> g_target{nullptr};
std::atomic<int> g_signal{0};
struct sigaction g_oldTerm {};
struct sigaction g_oldInt {};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<const Context*>::is_always_lock_free);

extern "C" void onInterrupt(int sig) {
  int saved = errno;
  int expected = 0;
  // Only the first signal is kept: SIGTERM followed by SIGINT leaves SIGTERM here.
  g_signal.compare_exchange_strong(expected, sig);
  if (const Context* ctx = g_target.load()) ctx->cancelBySignal(sig);
  errno = saved;
}

}  // namespace

void ignoreSigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

Result<InterruptWatch> InterruptWatch::install(const Context& ctx) {
  if (g_target.load() != nullptr) return fail("interrupt watch already installed");
  g_signal.store(0);
  InterruptWatch watch;
  watch.m_ctx = std::make_unique<Context>(ctx);
  // Published before the handlers are set, so that even the first signal finds its context.
  g_target.store(watch.m_ctx.get());
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &sa, &g_oldTerm) != 0 || ::sigaction(SIGINT, &sa, &g_oldInt) != 0)
    return fail("sigaction: {}", errnoText(errno));
  return watch;
}

InterruptWatch::~InterruptWatch() {
  // A moved-from watch holds no context and must leave the handlers to its new owner.
  if (!m_ctx) return;
  ::sigaction(SIGTERM, &g_oldTerm, nullptr);
  ::sigaction(SIGINT, &g_oldInt, nullptr);
  // The signal that arrived stays known (`interruptSignal`) for the exit status.
  g_target.store(nullptr);
}

void resetSignalsForChild() {
  if (g_target.load() != nullptr) {
    ::sigaction(SIGTERM, &g_oldTerm, nullptr);
    ::sigaction(SIGINT, &g_oldInt, nullptr);
  }
  // Exec resets handled signals but keeps ignored ones ignored, so SIGPIPE needs this explicit
  // reset.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGPIPE, &dfl, nullptr);
}

int interruptSignal() { return g_signal.load(); }

}  // namespace aw
