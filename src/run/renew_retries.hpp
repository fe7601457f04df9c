#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/job_rules.hpp"
#include "domain/provider.hpp"
#include "lego/renew_staging.hpp"
#include "run/runner.hpp"

namespace aw {

// lego's arguments for renewal attempt `attempt` (from 1): `baseArgs`; for a
// DNS `provider` from attempt 2 on "--dns.propagation-wait" `waitSeconds`s
// (when above 0 and not already present), from attempt 3 on also
// "--dns.propagation-disable-ans" (when not present); then `actionArgs`.
[[nodiscard]] std::vector<std::string> legoArgsForRenewAttempt(const std::vector<std::string>& baseArgs,
                                                               const std::vector<std::string>& actionArgs,
                                                               Provider provider, int64_t attempt,
                                                               int64_t waitSeconds);

// The pause after failed attempt `attempt` (from 1): `backoffSeconds` doubled
// attempt - 1 times, capped at 2^62 ns; zero when `backoffSeconds` is not above 0 or too large.
[[nodiscard]] std::chrono::nanoseconds renewRetryPause(int64_t backoffSeconds, int64_t attempt);

// Runs lego (lego_bin of `r`) for one job: once, or for the effective action
// "renew" up to renew_retries further times with growing pauses, logging a
// renew_retry line before each pause. Child output is tagged with
// `runPrefix`. Renewals run in a staging directory when `target` needs one
// (see renew_staging.hpp), and staging leftovers of the job are removed first;
// a staging failure ends the attempts at once. Returns the last attempt's failure unchanged.
[[nodiscard]] Result<void> runLegoWithRenewRetries(Runner& r, const std::vector<std::string>& baseArgs,
                                                   const std::vector<std::string>& actionArgs,
                                                   LegoAction effectiveAction, Provider provider,
                                                   std::string_view runPrefix, const LegoRenewTarget& target);

}  // namespace aw
