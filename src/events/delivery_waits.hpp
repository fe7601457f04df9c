#pragma once

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "base/timetext.hpp"
#include "store/state_db.hpp"

namespace aw {

// The events that wait for a next attempt after failed ones, as `events
// flush` tells after its counts.
struct DeliveryWaits {
  int64_t events = 0;  // each counted once, however many targets wait to try it
  SysTime firstDue{};  // when the first of those waits ends; unset without any
};

// The events of `state` that some target of the current delivery plan owes
// and will try again only after `now`; none without a database file.
[[nodiscard]] Result<DeliveryWaits> waitingDeliveries(StateDb& state, SysTime now);

}  // namespace aw
