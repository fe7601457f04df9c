#include "base/context.hpp"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/unique_fd.hpp"

namespace aw {

const Sentinel errInterrupted{"interrupted"};

Error interruptedError(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  Error e(abbrev ? fmt::format("interrupted by signal {}", abbrev) : fmt::format("interrupted by signal {}", sig));
  e.with(errInterrupted);
  return e;
}

namespace {

// The reason of a context ended by `cancel`; a signal number is positive.
constexpr int kCancelled = -1;

}  // namespace

// A signal handler may end the context, so the state is only a lock-free
// atomic and a pipe: no mutex, no condition variable.
struct Context::State {
  std::atomic<int> reason{0};  // 0 while the context lasts
  UniqueFd readEnd;
  UniqueFd writeEnd;

  State() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
      readEnd = UniqueFd(p[0]);
      writeEnd = UniqueFd(p[1]);
    }
  }

  void end(int why) noexcept {
    int expected = 0;
    if (!reason.compare_exchange_strong(expected, why)) return;
    // The byte is never read, so the read end stays readable for every poller.
    char byte = 1;
    if (writeEnd) (void)!::write(writeEnd.get(), &byte, 1);
  }
};

static_assert(std::atomic<int>::is_always_lock_free);

Context::Context() : m_state(std::make_shared<State>()) {}

void Context::cancel() const { m_state->end(kCancelled); }

void Context::cancelBySignal(int sig) const noexcept { m_state->end(sig); }

bool Context::done() const { return m_state->reason.load() != 0; }

int Context::signal() const {
  int why = m_state->reason.load();
  return why > 0 ? why : 0;
}

std::optional<Error> Context::err() const {
  int why = m_state->reason.load();
  if (why == 0) return std::nullopt;
  if (why > 0) return interruptedError(why);
  return Error("context canceled");
}

int Context::doneFd() const { return m_state->readEnd.get(); }

}  // namespace aw
