#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/event_target.hpp"

namespace aw {

// Checks `target` before it is written: the name against the name pattern, the
// URL (absolute, http or https), for an enabled target a producer ID and a
// secret file, and no control character (C0, DEL, C1) in the URL, the producer
// ID or the secret file; a mail target ("mailto:") needs only addresses that
// `mailRecipients` takes. The first failure is returned.
[[nodiscard]] Result<void> validateEventTarget(const EventTarget& target);

// Checks `sub` before it is written: the name against the name pattern, a
// target name, and event types that are neither blank nor hold blanks.
[[nodiscard]] Result<void> validateEventSubscription(const EventSubscription& sub);

// `url` as a listing shows it: the user information of its authority (a user
// name and password before "@") replaced by "***"; anything else unchanged.
[[nodiscard]] std::string redactUrlUserInfo(std::string_view url);

// `url` as a listing shows it: each value of its query ("?a=1&b=2" reads
// "?a=***&b=***"), where many receivers take their token, and each piece
// without "=" replaced by "***"; names, empty values and the fragment unchanged.
[[nodiscard]] std::string redactUrlQueryValues(std::string_view url);

// `values` split at every ",", each piece trimmed, empty pieces and repeats
// dropped, in first-seen order.
[[nodiscard]] std::vector<std::string> cleanEventTypes(const std::vector<std::string>& values);

}  // namespace aw
