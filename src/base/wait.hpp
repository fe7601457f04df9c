#pragma once

#include <chrono>
#include <functional>

#include "base/context.hpp"
#include "base/error.hpp"

namespace aw {

// How a wait pauses; `sleepWithContext` unless a test replaces it.
using Sleeper = std::function<Result<void>(const Context& ctx, std::chrono::nanoseconds d)>;

// A clock that never steps back, for durations and deadlines.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Waits `d` or until `ctx` ends (SIGTERM or SIGINT under the run's signal
// watch end it too); a pause of zero or less returns at once. Fails with the
// context's error when it ended first.
[[nodiscard]] Result<void> sleepWithContext(const Context& ctx, std::chrono::nanoseconds d);

// What a loop that waits reads the time from, pauses with and is ended by;
// each default is the real one.
struct WaitSeams {
  Sleeper sleep = sleepWithContext;                              // the pause between tries
  MonotonicClock monotonicNow = std::chrono::steady_clock::now;  // where durations and deadlines are measured
  Context cancel;                                                // ends the pauses and what is waited for
};

}  // namespace aw
