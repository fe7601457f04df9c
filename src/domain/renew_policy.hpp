#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace aw {

// What a run records of its certificate, decided once the run has ended.
enum class RunOutcomeKind {
  Issued,     // a certificate is on disk where there was none
  Renewed,    // a different certificate replaced the one there was
  Unchanged,  // the certificate on disk is the one there was (lego found it not due)
  Failed,     // the run failed
  Revoked,    // the certificate on disk was revoked (a revocation, never a run of lego's run or renew)
  Deployed,   // the certificate was the one there was, and the run only finished its deployment
};

// The stored word of `outcome`: "issued", "renewed", "unchanged", "failed", "revoked" or "deployed".
[[nodiscard]] std::string_view runOutcomeName(RunOutcomeKind outcome);
// The outcome `text` names exactly; "unknown outcome %q" otherwise.
[[nodiscard]] Result<RunOutcomeKind> parseRunOutcome(std::string_view text);

// The outcome of a run that ended with `success`, whose job's certificate
// had the leaf hash `before` when it started and `after` when it ended
// (each empty when there was none).
[[nodiscard]] RunOutcomeKind decideRunOutcome(bool success, std::string_view before, std::string_view after);

// When the post hook runs after a successful run.
enum class PostHookOn {
  Success,  // after every successful run
  Changed,  // only when the run issued or renewed the certificate
};

// The word of `on`: "success" or "changed".
[[nodiscard]] std::string_view postHookOnName(PostHookOn on);
// The value `text` names (trimmed, any letter case); "invalid post_hook_on %q (want success or changed)" otherwise.
[[nodiscard]] Result<PostHookOn> parsePostHookOn(std::string_view text);
// When the post hook runs for a job whose own setting is `own` (nullopt: none) under the global `global`.
[[nodiscard]] constexpr PostHookOn jobPostHookOn(std::optional<PostHookOn> own, PostHookOn global) {
  return own.value_or(global);
}

// Whether the post hook runs, set to `on`, after a successful run with `outcome`.
[[nodiscard]] bool postHookRuns(PostHookOn on, RunOutcomeKind outcome);

// How a job's renewal threshold is chosen.
enum class RenewWindow {
  Days,      // the job's days (or renew_days), fixed
  Lifetime,  // from the lifetime of the job's current certificate
};

// The word of `window`: "days" or "lifetime".
[[nodiscard]] std::string_view renewWindowName(RenewWindow window);
// The value `text` names (trimmed, any letter case); "invalid renew_window %q (want days or lifetime)" otherwise.
[[nodiscard]] Result<RenewWindow> parseRenewWindow(std::string_view text);

// The renewal window of a job whose own setting is `own` (nullopt: none) under the global `global`.
[[nodiscard]] constexpr RenewWindow jobRenewWindow(std::optional<RenewWindow> own, RenewWindow global) {
  return own.value_or(global);
}

// The fixed threshold of a job: its own `jobDays` when at least 1, else `globalDays`.
[[nodiscard]] constexpr int64_t fixedRenewDays(int64_t jobDays, int64_t globalDays) {
  return jobDays >= 1 ? jobDays : globalDays;
}

// Certificates of at most this lifetime renew at half of it, longer ones at a third.
inline constexpr std::chrono::seconds kShortLifetime = std::chrono::days(10);

// The renewal threshold in days for a certificate valid for `lifetime`:
// a third of it, half when it is at most `kShortLifetime`, rounded up, at least 1.
[[nodiscard]] int64_t lifetimeRenewDays(std::chrono::seconds lifetime);

// The threshold a run passes to lego: `fixedDays` with `RenewWindow::Days`;
// with `RenewWindow::Lifetime` the days of `lifetime` (the current
// certificate's), or `fixedDays` when there is no certificate whose lifetime
// could be read (nullopt, or not above zero).
[[nodiscard]] int64_t renewThresholdDays(RenewWindow window, int64_t fixedDays,
                                         std::optional<std::chrono::seconds> lifetime);

}  // namespace aw
