#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace aw {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The instants a time text may name, read or written: the whole years that
// nanoseconds since 1970 in 64 bits reach (1677 to 2262 are cut short).
inline constexpr SysTime kEarliestTime{std::chrono::sys_days{std::chrono::year{1678} / 1 / 1}};
inline constexpr SysTime kLatestTime{std::chrono::sys_days{std::chrono::year{2262} / 1 / 1} -
                                     std::chrono::nanoseconds(1)};

// Whether `t` lies between `kEarliestTime` and `kLatestTime`.
[[nodiscard]] bool timeInRange(SysTime t);

// Refuses `t` outside the range, as a clock far off gives it, before it is stored.
[[nodiscard]] Result<void> checkTimeRange(SysTime t);

// `t` in UTC as RFC 3339 with up to nine fractional digits, trailing zeros
// dropped and no point on a whole second: 2024-05-01T10:20:30.25Z.
[[nodiscard]] std::string formatTime(SysTime t);

// The current time as `formatTime` writes it.
[[nodiscard]] std::string nowString();

// Parses an RFC 3339 date-time (any fraction, zone Z or ±hh:mm) in the range.
[[nodiscard]] Result<SysTime> parseRfc3339(std::string_view s);

// Parses `s` as `parseRfc3339` does, but a well-formed time outside the
// range, which an older release may have stored, reads as the range's end.
[[nodiscard]] Result<SysTime> parseStoredTime(std::string_view s);

// Parses `s` as RFC 3339, else as "YYYY-MM-DD HH:MM:SS" in UTC; the error is the second form's.
[[nodiscard]] Result<SysTime> parseDbTime(std::string_view s);

}  // namespace aw
