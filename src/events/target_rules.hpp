#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/event_target.hpp"

namespace aw {

// Checks `target` before it is written: the name against the name pattern, the
// URL (absolute, http or https), and for an enabled target a producer ID and a
// secret file. The first failure is returned.
[[nodiscard]] Result<void> validateEventTarget(const EventTarget& target);

// Checks `sub` before it is written: the name against the name pattern, a
// target name, and event types that are neither blank nor hold blanks.
[[nodiscard]] Result<void> validateEventSubscription(const EventSubscription& sub);

// `values` split at every ",", each piece trimmed, empty pieces and repeats
// dropped, in first-seen order.
[[nodiscard]] std::vector<std::string> cleanEventTypes(const std::vector<std::string>& values);

}  // namespace aw
