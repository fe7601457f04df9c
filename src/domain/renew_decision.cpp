#include "domain/renew_decision.hpp"

#include <algorithm>

namespace aw {

namespace {

constexpr int64_t kDay = 86400;

// Whether a lego reading `days` by `rule` renews a certificate with `left` seconds to go.
bool legoRenews(int64_t left, int64_t days, LegoDaysRule rule) {
  if (rule == LegoDaysRule::WholeDaysLeft) return left / kDay <= days;  // truncated toward zero, as lego's int()
  return left <= days * kDay;
}

// `n / kDay` rounded up, for any sign.
int64_t ceilDays(int64_t n) { return n >= 0 ? (n + kDay - 1) / kDay : -((-n) / kDay); }

}  // namespace

std::chrono::seconds renewThresholdSeconds(RenewWindow window, int64_t fixedDays, std::chrono::seconds lifetime) {
  if (window == RenewWindow::Days || lifetime.count() <= 0) return std::chrono::seconds(fixedDays * kDay);
  return lifetime / (lifetime <= kShortLifetime ? 2 : 3);
}

RenewDecision decideRenewal(std::chrono::seconds left, std::chrono::seconds threshold, int64_t thresholdDays,
                            LegoDaysRule rule) {
  RenewDecision d;
  d.left = left;
  d.threshold = threshold;
  d.due = left <= threshold;
  d.legoDays = thresholdDays;
  const int64_t s = left.count();
  if (legoRenews(s, thresholdDays, rule) == d.due) return d;
  if (d.due) {
    // The fewest days with which lego renews now.
    d.legoDays = rule == LegoDaysRule::WholeDaysLeft ? s / kDay : ceilDays(s);
  } else {
    // The most days with which lego still waits.
    d.legoDays = rule == LegoDaysRule::WholeDaysLeft ? s / kDay - 1 : ceilDays(s) - 1;
  }
  d.legoDays = std::max<int64_t>(d.legoDays, 0);
  d.adjusted = d.legoDays != thresholdDays;
  return d;
}

}  // namespace aw
