#pragma once

#include <optional>
#include <string>

namespace aw {

// The operating system's host name, or "unknown" when it cannot be read or is blank.
[[nodiscard]] std::string hostname();

// `raw` when it is a usable host name (not absent, not blank), else "unknown".
[[nodiscard]] std::string hostnameOrUnknown(const std::optional<std::string>& raw);

}  // namespace aw
