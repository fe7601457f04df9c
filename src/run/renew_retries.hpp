#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "domain/job_rules.hpp"
#include "domain/provider.hpp"
#include "lego/lego.hpp"
#include "lego/lego_family.hpp"
#include "lego/lego_reason.hpp"
#include "lego/renew_staging.hpp"
#include "run/runner.hpp"
#include "sys/env.hpp"

namespace aw {

// lego's arguments for renewal attempt `attempt` (from 1) with lego of
// `family`: `baseArgs`, what `legoRetryAdditions` gives a DNS `provider` from
// attempt 2 on (4.19 and later, lego 5: the propagation wait of
// `waitSeconds`s alone, in the family's spelling, never beside the option
// that lego refuses with it; before 4.19 only the flags of `legoRenewAttempt`),
// then `actionArgs`.
[[nodiscard]] std::vector<std::string> legoArgsForRenewAttempt(const std::vector<std::string>& baseArgs,
                                                               const std::vector<std::string>& actionArgs,
                                                               Provider provider, int64_t attempt, int64_t waitSeconds,
                                                               LegoFamily family);

// One renewal attempt's lego command.
struct RenewAttempt {
  std::vector<std::string> args;          // lego's arguments, ending with the action's
  EnvVars env;                            // variables its lego gets on top of the environment
  std::vector<std::string> replacements;  // "option=<left out> replacement=<used instead>" per replaced option
};

// Renewal attempt `attempt` as `legoArgsForRenewAttempt` builds its
// arguments, with what a lego before 4.19 takes in place of the newer
// options: --dns.propagation-wait becomes the provider's propagation
// time-out variable set to `waitSeconds` (left alone when the process
// environment sets it, even to an empty value), --dns.propagation-disable-ans
// becomes --dns.disable-cp. Neither is added when the arguments already hold
// the option or its replacement.
[[nodiscard]] RenewAttempt legoRenewAttempt(const std::vector<std::string>& baseArgs,
                                            const std::vector<std::string>& actionArgs, Provider provider,
                                            int64_t attempt, int64_t waitSeconds, LegoFamily family,
                                            std::string_view timeoutVar = {});

// The pause after failed attempt `attempt` (from 1): `backoffSeconds` doubled
// attempt - 1 times, capped at 2^62 ns; zero when `backoffSeconds` is not above 0 or too large.
[[nodiscard]] std::chrono::nanoseconds renewRetryPause(int64_t backoffSeconds, int64_t attempt);

// Why a failed attempt is not tried again.
struct NoRetry {
  std::string problem;  // the ACME problem type that decided it
  std::string reason;   // why, for the run log
};

// Whether lego's failure with `reason` for a job of `provider` is final: a
// rate limit ("rateLimited") for every job, and a failed validation (see
// `kAcmeValidationProblems`) for a job whose challenge is not DNS; nullopt
// when another attempt may succeed.
[[nodiscard]] std::optional<NoRetry> notRetriedBecause(const LegoReason& reason, Provider provider);

// One job's lego command as `runLegoWithRenewRetries` runs it.
struct LegoInvocation {
  std::vector<std::string> baseArgs;             // lego's arguments before any retry option and the action
  std::vector<std::string> actionArgs;           // the action word and its options
  LegoAction effectiveAction = LegoAction::Run;  // what lego really does
  Provider provider = Provider::Http;            // the job's provider: its secrets and retry options
  std::string runPrefix;                         // tags the child's output and the log lines
  LegoRenewTarget target;                        // the certificate a renewal replaces
  LegoFamily family = LegoFamily::V4Before419;   // what lego_bin is, learned once by the run command
  // What lego said of its failure: when given, receives the last attempt's
  // reason (its ACME problems, asked with `LegoReason::hasProblem`).
  LegoReason* said = nullptr;
  EnvVars env;  // the job's own variables for lego (EAB), after its provider's
};

// Runs lego (lego_bin of `r`, of the family `lego.family`) for one job as
// `lego` describes: once, or for the effective action
// "renew" up to renew_retries further times with growing pauses, logging a
// renew_retry line before each pause and a renew_retry_option line per
// replaced option. Child output is tagged with the run prefix. 4.x renewals
// run in a staging directory when the target needs one (see
// renew_staging.hpp), and staging leftovers of the job are removed first; a
// staging failure ends the attempts at once. Its lego gets the stored secrets
// of the job's provider, and for Liquid Web also the names older releases
// read (see `legoProviderEnv`). A lego that says it has no such DNS provider
// ends the attempts with "this lego build lacks the DNS provider <name>;
// upstream lego has it: <failure>". A failed attempt's error is the child's
// outcome followed by lego's reason (see `LegoOutputWatch`,
// `legoReasonSuffix`): "exit status 1: [web.example.org] acme: error: 400 ::
// urn:ietf:params:acme:error:connection :: ...". An attempt whose reason
// `notRetriedBecause` finds final ends the attempts with a renew_not_retried
// line. Otherwise returns the last attempt's failure.
[[nodiscard]] Result<void> runLegoWithRenewRetries(Runner& r, const LegoInvocation& lego);

}  // namespace aw
