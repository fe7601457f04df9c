#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/error.hpp"

namespace aw {

// The context handed down through a command's work. It ends only when
// `cancel` is called; the commands never call it, so in practice it never
// ends, but everything that waits (pauses, child processes) honours it.
// Copies share one state.
class Context {
public:
  // A context that has not ended.
  Context();

  // Ends the context and wakes everything that waits on it.
  void cancel() const;
  // Whether the context has ended.
  [[nodiscard]] bool done() const;
  // The reason the context ended ("context canceled"), or nullopt while it lasts.
  [[nodiscard]] std::optional<Error> err() const;
  // Waits until `d` has passed or the context ends; true when it ended first.
  [[nodiscard]] bool waitFor(std::chrono::nanoseconds d) const;
  // A descriptor that becomes readable when the context ends (-1 when none could be made).
  [[nodiscard]] int doneFd() const;

private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace aw
