#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "domain/renew_policy.hpp"

namespace aw {

// How a lego reads its day threshold `D` against the time `left` until the
// certificate's end.
enum class LegoDaysRule {
  WholeDaysLeft,  // lego 4: due when the whole days left (truncated) are at most D
  BeforeEnd,      // lego 5: due when left is at most D times 24 hours
};

// A renewal decided to the second, and the threshold a lego must be given to
// make the same decision.
struct RenewDecision {
  bool due = false;                   // acmewright's decision
  std::chrono::seconds left{0};       // until the certificate's end; negative once expired
  std::chrono::seconds threshold{0};  // renew when `left` is at most this
  int64_t legoDays = 0;   // what lego is given: `thresholdDays` when lego decides the same, else a value that makes it
  bool adjusted = false;  // `legoDays` differs from `thresholdDays`
};

// The threshold in seconds of a job whose window is `window` and whose fixed
// threshold is `fixedDays`, for a certificate valid for `lifetime`: the
// fixed days of 24 hours, or with a lifetime window a third of the lifetime
// (half when it is at most `kShortLifetime`), not rounded to days.
[[nodiscard]] std::chrono::seconds renewThresholdSeconds(RenewWindow window, int64_t fixedDays,
                                                         std::chrono::seconds lifetime);

// Whether a certificate with `left` until its end and a `threshold` is due,
// and the days to give a lego that reads them by `rule`: `thresholdDays`
// (what the run would pass without this decision) when that lego decides the
// same, else the nearest value that makes it decide as acmewright did (never below 0).
[[nodiscard]] RenewDecision decideRenewal(std::chrono::seconds left, std::chrono::seconds threshold,
                                          int64_t thresholdDays, LegoDaysRule rule);

}  // namespace aw
