#include "run/renew_retries.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "lego/lego.hpp"
#include "run/output_capture.hpp"
#include "sys/signals.hpp"

namespace aw {

std::vector<std::string> legoArgsForRenewAttempt(const std::vector<std::string>& baseArgs,
                                                 const std::vector<std::string>& actionArgs,
                                                 Provider provider, int64_t attempt, int64_t waitSeconds) {
  std::vector<std::string> args = baseArgs;
  if (isDnsProvider(provider) && attempt > 1) {
    if (waitSeconds > 0 && !hasExtraArg(args, legoarg::propagationWait))
      args.insert(args.end(), {std::string(legoarg::propagationWait), fmt::format("{}s", waitSeconds)});
    if (attempt > 2 && !hasExtraArg(args, legoarg::propagationDisableAns))
      args.emplace_back(legoarg::propagationDisableAns);
  }
  args.insert(args.end(), actionArgs.begin(), actionArgs.end());
  return args;
}

std::chrono::nanoseconds renewRetryPause(int64_t backoffSeconds, int64_t attempt) {
  constexpr int64_t nsPerSecond = 1'000'000'000;
  constexpr int64_t cap = int64_t{1} << 62;
  int64_t pause = 0;
  if (backoffSeconds > 0 && backoffSeconds <= std::numeric_limits<int64_t>::max() / nsPerSecond)
    pause = backoffSeconds * nsPerSecond;
  for (int64_t i = 1; i < attempt; ++i) {
    if (pause > cap) {
      pause = cap;
      break;
    }
    pause *= 2;  // below 2^62 before doubling, so it cannot overflow
  }
  return std::chrono::nanoseconds(pause);
}

Result<void> runLegoWithRenewRetries(Runner& r, const std::vector<std::string>& baseArgs,
                                     const std::vector<std::string>& actionArgs, LegoAction effectiveAction,
                                     Provider provider, std::string_view runPrefix,
                                     const LegoRenewTarget& target) {
  const GlobalConfig& g = r.cfg.global;
  bool renewing = effectiveAction == LegoAction::Renew;
  int64_t further = 0;
  if (renewing && g.renewRetries && *g.renewRetries >= 0) further = *g.renewRetries;
  int64_t maxAttempts = further < std::numeric_limits<int64_t>::max() ? further + 1 : further;

  // A run killed mid-renewal leaves its staging directory behind; the run
  // lock is held, so no other renewal of this job can be using one now.
  if (renewing) (void)removeRenewStagingLeftovers(target.legoPath, target.certName);

  // Only this job's lego gets the stored secrets of its provider.
  const EnvVars secrets = credentialVars(provider, r.credentials);
  auto runLego = [&](const std::vector<std::string>& args) {
    return runCommandWithContext(r.ctx, g.legoBin, args, runPrefix, *r.logger, secrets);
  };
  for (int64_t n = 1;; ++n) {
    auto args = legoArgsForRenewAttempt(baseArgs, actionArgs, provider, n, g.renewRetryPropagationWaitSeconds);
    auto result = renewing ? runRenewAttempt(target, args, runLego) : runLego(args);
    if (result) return {};
    // An interrupted run ends at once: no retry, no pause.
    if (n >= maxAttempts || result.error().is(errRenewStaging) || result.error().is(errInterrupted)) return result;

    auto pause = renewRetryPause(g.renewRetryBackoffSeconds, n);
    r.log(fmt::format("{} attempt={} next_attempt={} max_attempts={} delay_seconds={:.0f} error={} event=renew_retry",
                      runPrefix, n, n + 1, maxAttempts, std::chrono::duration<double>(pause).count(),
                      result.error().text()));
    if (auto s = r.sleep(r.ctx, pause); !s) {
      if (s.error().is(errInterrupted)) return s;
      return failWrap(std::move(s).error(), "renew retry backoff interrupted");
    }
  }
}

}  // namespace aw
