#pragma once

#include <memory>
#include <optional>

#include "base/error.hpp"

namespace aw {

// Marks the failure of work that stopped because the process received
// SIGTERM or SIGINT: "interrupted by signal TERM".
extern const Sentinel errInterrupted;

// "interrupted by signal TERM" (INT, ...) for the signal `sig`, carrying `errInterrupted`.
[[nodiscard]] Error interruptedError(int sig);

// The one cancellation token of a command's work: every wait (a pause, a
// child process, the steps of a run) observes it. It ends when `cancel` is
// called, or with the signal when the run's signal watch (sys/signals.hpp)
// sees SIGTERM or SIGINT; it ends once, and the first reason stays. Copies
// share one state.
class Context {
public:
  // A context that has not ended.
  Context();

  // Ends the context ("context canceled") and wakes everything that waits on it.
  void cancel() const;
  // Ends the context because the signal `sig` arrived. Async-signal-safe: it
  // touches only a lock-free atomic and writes one byte to a pipe.
  void cancelBySignal(int sig) const noexcept;
  // Whether the context has ended.
  [[nodiscard]] bool done() const;
  // The signal that ended the context; 0 while it lasts or when `cancel` ended it.
  [[nodiscard]] int signal() const;
  // Why the context ended: "context canceled", or `interruptedError` of its
  // signal; nullopt while it lasts.
  [[nodiscard]] std::optional<Error> err() const;
  // A descriptor that becomes readable when the context ends and stays so (-1 when none could be made).
  [[nodiscard]] int doneFd() const;

private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace aw
