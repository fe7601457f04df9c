#include "base/context.hpp"

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace aw {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  int pipeRead = -1;
  int pipeWrite = -1;

  State() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) {
      pipeRead = p[0];
      pipeWrite = p[1];
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (pipeRead >= 0) ::close(pipeRead);
    if (pipeWrite >= 0) ::close(pipeWrite);
  }
};

Context::Context() : m_state(std::make_shared<State>()) {}

void Context::cancel() const {
  std::lock_guard lk(m_state->mu);
  if (m_state->cancelled) return;
  m_state->cancelled = true;
  // Closing the write end makes the read end readable (end of file) for every poller.
  if (m_state->pipeWrite >= 0) {
    ::close(m_state->pipeWrite);
    m_state->pipeWrite = -1;
  }
  m_state->cv.notify_all();
}

bool Context::done() const {
  std::lock_guard lk(m_state->mu);
  return m_state->cancelled;
}

std::optional<Error> Context::err() const {
  if (!done()) return std::nullopt;
  return Error("context canceled");
}

bool Context::waitFor(std::chrono::nanoseconds d) const {
  std::unique_lock lk(m_state->mu);
  return m_state->cv.wait_for(lk, d, [&] { return m_state->cancelled; });
}

int Context::doneFd() const { return m_state->pipeRead; }

}  // namespace aw
