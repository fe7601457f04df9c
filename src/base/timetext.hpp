#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace aw {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// `t` in UTC as RFC 3339 with up to nine fractional digits, trailing zeros
// dropped and no point on a whole second: 2024-05-01T10:20:30.25Z.
[[nodiscard]] std::string formatTime(SysTime t);

// The current time as `formatTime` writes it.
[[nodiscard]] std::string nowString();

// Parses an RFC 3339 date-time (any fraction, zone Z or ±hh:mm).
[[nodiscard]] Result<SysTime> parseRfc3339(std::string_view s);

// Parses `s` as RFC 3339, else as "YYYY-MM-DD HH:MM:SS" in UTC; the error is the second form's.
[[nodiscard]] Result<SysTime> parseDbTime(std::string_view s);

}  // namespace aw
