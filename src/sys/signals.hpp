#pragma once

#include <string>

#include "base/error.hpp"

namespace aw {

// Marks the failure of work that stopped because the process received
// SIGTERM or SIGINT: "interrupted by signal TERM".
extern const Sentinel errInterrupted;

// Makes SIGPIPE ignored for the whole process, so that a write to a closed
// pipe fails with EPIPE instead of ending the process. Children start with
// the default disposition again (see process.hpp).
void ignoreSigpipe();

// While it lives, SIGTERM and SIGINT no longer end the process: the handler
// only notes the signal and writes one byte to a pipe, whose read end
// (`interruptFd`) then stays readable, so that every wait for a child or a
// pause can notice it and wind down in order. Only one may exist at a time;
// the destructor restores the former handlers.
class InterruptWatch {
public:
  // Installs the handlers; fails when the pipe or a handler cannot be set up.
  [[nodiscard]] static Result<InterruptWatch> install();

  InterruptWatch(InterruptWatch&& o) noexcept;
  InterruptWatch& operator=(InterruptWatch&&) = delete;
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch();

private:
  InterruptWatch() = default;
  bool m_active = false;
};

// In a child between fork and exec (async-signal-safe): SIGTERM and SIGINT get
// the dispositions they had before any `InterruptWatch`, SIGPIPE the default.
void resetSignalsForChild();

// The descriptor that becomes readable once SIGTERM or SIGINT arrived while an
// `InterruptWatch` is installed; -1 when none is installed.
[[nodiscard]] int interruptFd();

// Whether SIGTERM or SIGINT arrived while the installed `InterruptWatch` lives.
[[nodiscard]] bool interrupted();

// The signal that arrived (SIGTERM or SIGINT) under the last `InterruptWatch`,
// also after it is gone; 0 when none did.
[[nodiscard]] int interruptSignal();

// "interrupted by signal TERM" (or INT) for the signal that arrived, carrying `errInterrupted`.
[[nodiscard]] Error interruptedError();

// "TERM", "INT", ...: the abbreviation of signal `sig`.
[[nodiscard]] std::string signalAbbrev(int sig);

}  // namespace aw
