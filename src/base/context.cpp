#include "base/context.hpp"

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace aw {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  UniqueFd pipeRead;
  UniqueFd pipeWrite;

  State() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) {
      pipeRead = UniqueFd(p[0]);
      pipeWrite = UniqueFd(p[1]);
    }
  }
};

Context::Context() : m_state(std::make_shared<State>()) {}

void Context::cancel() const {
  std::lock_guard lk(m_state->mu);
  if (m_state->cancelled) return;
  m_state->cancelled = true;
  // Closing the write end makes the read end readable (end of file) for every poller.
  m_state->pipeWrite.reset();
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

int Context::doneFd() const { return m_state->pipeRead.get(); }

}  // namespace aw
