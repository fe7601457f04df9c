#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace aw {

// The interval form of a job's schedule: "every <N>h" (N dividing 24) or
// "every <N>m" (N dividing 60), any letter case, which the timer turns into
// a calendar expression that runs at even steps from midnight.

// Whether `schedule` (trimmed) is written in the interval form, valid or not.
[[nodiscard]] bool looksLikeIntervalSchedule(std::string_view schedule);

// The step of the interval schedule `schedule`; "invalid schedule %q (use every <N>h with N dividing 24, or
// every <N>m with N dividing 60)" when it is not one.
[[nodiscard]] Result<std::chrono::minutes> parseIntervalSchedule(std::string_view schedule);

// The OnCalendar= expression of the step `every`: "*-*-* 00/6:00:00" for 6
// hours, "*-*-* *:00/15:00" for 15 minutes, "*-*-* 00:00:00" for 24 hours.
[[nodiscard]] std::string intervalCalendar(std::chrono::minutes every);

// How often the timer of the calendar expression `calendar` fires when it is
// one of the forms acmewright writes ("*-*-* HH:MM:SS" daily, the interval
// forms above); nullopt for any other expression.
[[nodiscard]] std::optional<std::chrono::minutes> calendarPeriod(std::string_view calendar);

}  // namespace aw
