#pragma once

#include <memory>

#include "base/context.hpp"
#include "base/error.hpp"

namespace aw {

// Makes SIGPIPE ignored for the whole process, so that a write to a closed
// pipe fails with EPIPE instead of ending the process. Children start with
// the default disposition again (see process.hpp).
void ignoreSigpipe();

// While it lives, SIGTERM and SIGINT no longer end the process: the handler
// only notes the signal and ends the watched context with it
// (`Context::cancelBySignal`), so that every wait for a child or a pause
// that observes the context winds down in order. Only one may exist at a
// time; the destructor restores the former handlers.
class InterruptWatch {
public:
  // Installs the handlers that end `ctx`; fails when a handler cannot be set up.
  [[nodiscard]] static Result<InterruptWatch> install(const Context& ctx);

  InterruptWatch(InterruptWatch&& o) noexcept = default;
  InterruptWatch& operator=(InterruptWatch&&) = delete;
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch();

private:
  InterruptWatch() = default;
  // The handler reads the context through its address, which must not move with the watch.
  std::unique_ptr<Context> m_ctx;
};

// In a child between fork and exec (async-signal-safe): SIGTERM and SIGINT get
// the dispositions they had before any `InterruptWatch`, SIGPIPE the default.
void resetSignalsForChild();

// The signal that arrived (SIGTERM or SIGINT) under the last `InterruptWatch`,
// also after it is gone; 0 when none did.
[[nodiscard]] int interruptSignal();

}  // namespace aw
