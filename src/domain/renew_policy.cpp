/*
 * Holds the rules around a renewal: how many days ahead it falls due, what a finished run amounted
 * to, and whether the post hook follows. The outcome from decideRunOutcome is what postHookRuns
 * judges. The name and parse functions carry the same values to and from text.
 */
#include "domain/renew_policy.hpp"

#include <algorithm>

#include "base/strings.hpp"

namespace aw {

std::string_view runOutcomeName(RunOutcomeKind outcome) {
  switch (outcome) {
    case RunOutcomeKind::Issued: return "issued";
    case RunOutcomeKind::Renewed: return "renewed";
    case RunOutcomeKind::Unchanged: return "unchanged";
    case RunOutcomeKind::Failed: return "failed";
    case RunOutcomeKind::Revoked: return "revoked";
    case RunOutcomeKind::Deployed: return "deployed";
  }
  return "failed";
}

Result<RunOutcomeKind> parseRunOutcome(std::string_view text) {
  // Parsing compares against runOutcomeName, so a new outcome needs an entry in this list too, or
  // its own name is refused.
  for (RunOutcomeKind k : {RunOutcomeKind::Issued, RunOutcomeKind::Renewed, RunOutcomeKind::Unchanged,
                           RunOutcomeKind::Failed, RunOutcomeKind::Revoked, RunOutcomeKind::Deployed})
    if (text == runOutcomeName(k)) return k;
  return fail("unknown outcome {}", quote(text));
}

// Failure wins over any difference between the two texts. With success, "" to "A" is Issued, "A"
// to "B" is Renewed, and an empty `after` is Unchanged whatever `before` holds.
RunOutcomeKind decideRunOutcome(bool success, std::string_view before, std::string_view after) {
  if (!success) return RunOutcomeKind::Failed;
  if (after.empty() || after == before) return RunOutcomeKind::Unchanged;
  return before.empty() ? RunOutcomeKind::Issued : RunOutcomeKind::Renewed;
}

std::string_view postHookOnName(PostHookOn on) { return on == PostHookOn::Changed ? "changed" : "success"; }

Result<PostHookOn> parsePostHookOn(std::string_view text) {
  std::string word = toLower(trimView(text));
  if (word == "success") return PostHookOn::Success;
  if (word == "changed") return PostHookOn::Changed;
  return fail("invalid post_hook_on {} (want success or changed)", quote(text));
}

// PostHookOn::Success gives true even for Failed, so the result alone does not show that the run
// succeeded.
bool postHookRuns(PostHookOn on, RunOutcomeKind outcome) {
  if (on == PostHookOn::Success) return true;
  return outcome == RunOutcomeKind::Issued || outcome == RunOutcomeKind::Renewed;
}

std::string_view renewWindowName(RenewWindow window) { return window == RenewWindow::Lifetime ? "lifetime" : "days"; }

Result<RenewWindow> parseRenewWindow(std::string_view text) {
  std::string word = toLower(trimView(text));
  if (word == "days") return RenewWindow::Days;
  if (word == "lifetime") return RenewWindow::Lifetime;
  return fail("invalid renew_window {} (want days or lifetime)", quote(text));
}

// With a divisor of 3, 100 days give 33.3, rounded up to 34. The minimum of 1 matters only for a
// zero or negative lifetime.
int64_t lifetimeRenewDays(std::chrono::seconds lifetime) {
  constexpr int64_t day = 86400;
  const int64_t seconds = std::max<int64_t>(lifetime.count(), 0);
  const int64_t part = lifetime <= kShortLifetime ? 2 : 3;
  // Whole days up: ceil(seconds / part / day) without floating point.
  const int64_t days = (seconds + part * day - 1) / (part * day);
  return std::max<int64_t>(days, 1);
}

// An unknown or non-positive lifetime falls back to `fixedDays`; renewThresholdSeconds chooses
// likewise but does not round to days.
int64_t renewThresholdDays(RenewWindow window, int64_t fixedDays, std::optional<std::chrono::seconds> lifetime) {
  if (window == RenewWindow::Days || !lifetime || lifetime->count() <= 0) return fixedDays;
  return lifetimeRenewDays(*lifetime);
}

}  // namespace aw
