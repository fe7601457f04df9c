/*
 * Reads interval schedules, writes them as calendar expressions, and reads the period back from
 * such an expression. parseIntervalSchedule yields the steps intervalCalendar is built for, and
 * calendarPeriod recognises the texts intervalCalendar writes. A change to the written form
 * therefore has to be made in both of the latter.
 */
#include "domain/schedule_interval.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"

namespace aw {

namespace {

// The space is part of the prefix, so "every6h" is not taken for an interval.
constexpr std::string_view kEvery = "every ";

// The number at the start of `text` (at most 4 digits) and what follows it.
std::optional<std::pair<int64_t, std::string_view>> leadingNumber(std::string_view text) {
  // The scan goes on to a fifth digit so that a longer number is refused, not cut to its first
  // four digits.
  size_t n = 0;
  while (n < text.size() && n < 5 && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || n > 4) return std::nullopt;
  auto value = parseInt64(text.substr(0, n));
  if (!value) return std::nullopt;
  return std::pair{*value, text.substr(n)};
}

}  // namespace

bool looksLikeIntervalSchedule(std::string_view schedule) { return toLower(trimView(schedule)).starts_with(kEvery); }

Result<std::chrono::minutes> parseIntervalSchedule(std::string_view schedule) {
  const std::string text = toLower(trimView(schedule));
  auto invalid = [&] {
    return fail("invalid schedule {} (use every <N>h with N dividing 24, or every <N>m with N dividing 60)",
                quote(schedule));
  };
  if (!text.starts_with(kEvery)) return invalid();
  // Extra spaces before the number are dropped, but "every 6 h" fails because its unit reads as "
  // h".
  auto number = leadingNumber(trimView(std::string_view(text).substr(kEvery.size())));
  if (!number) return invalid();
  const auto [n, unit] = *number;
  // A divisor of 24 keeps the steps even across midnight: 6 runs at 00, 06, 12 and 18, while 5
  // would leave a gap of four hours after 20. Testing n >= 1 first also avoids a division by zero.
  if (unit == "h" && n >= 1 && 24 % n == 0) return std::chrono::minutes(n * 60);
  if (unit == "m" && n >= 1 && 60 % n == 0) return std::chrono::minutes(n);
  return invalid();
}

// Expects a step from parseIntervalSchedule. 360 minutes gives "00/6:00:00"; "every 60m" and
// "every 1h" both arrive as 60 and give "00/1:00:00".
std::string intervalCalendar(std::chrono::minutes every) {
  const int64_t m = every.count();
  if (m >= 24 * 60) return "*-*-* 00:00:00";
  if (m % 60 == 0) return fmt::format("*-*-* 00/{}:00:00", m / 60);
  return fmt::format("*-*-* *:00/{}:00", m);
}

std::optional<std::chrono::minutes> calendarPeriod(std::string_view calendar) {
  std::string_view text = trimView(calendar);
  constexpr std::string_view anyDay = "*-*-* ";
  if (!text.starts_with(anyDay)) return std::nullopt;
  text.remove_prefix(anyDay.size());
  if (text.starts_with("00/")) {
    auto number = leadingNumber(text.substr(3));
    // The same divisor rule as in parsing: "00/6:00:00" gives 360 minutes, while "00/5:00:00" has
    // no single period and gives nullopt.
    if (number && number->second == ":00:00" && number->first >= 1 && 24 % number->first == 0)
      return std::chrono::minutes(number->first * 60);
    return std::nullopt;
  }
  if (text.starts_with("*:00/")) {
    auto number = leadingNumber(text.substr(5));
    if (number && number->second == ":00" && number->first >= 1 && 60 % number->first == 0)
      return std::chrono::minutes(number->first);
    return std::nullopt;
  }
  // One time of day: HH:MM:SS, digits only.
  if (text.size() == 8 && text[2] == ':' && text[5] == ':') {
    for (size_t i : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{6}, size_t{7}})
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
    return std::chrono::minutes(24 * 60);
  }
  return std::nullopt;
}

}  // namespace aw
