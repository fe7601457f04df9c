#include "run/renew_retries.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "lego/lego.hpp"
#include "run/lego_probe.hpp"
#include "run/output_capture.hpp"

namespace aw {

std::vector<std::string> legoArgsForRenewAttempt(const std::vector<std::string>& baseArgs,
                                                 const std::vector<std::string>& actionArgs,
                                                 Provider provider, int64_t attempt, int64_t waitSeconds) {
  return legoRenewAttempt(baseArgs, actionArgs, provider, attempt, waitSeconds, LegoRetryOptions{}).args;
}

RenewAttempt legoRenewAttempt(const std::vector<std::string>& baseArgs, const std::vector<std::string>& actionArgs,
                              Provider provider, int64_t attempt, int64_t waitSeconds,
                              const LegoRetryOptions& accepted) {
  RenewAttempt out{baseArgs, {}, {}};
  auto& args = out.args;
  if (isDnsProvider(provider) && attempt > 1) {
    if (waitSeconds > 0 && !hasExtraArg(args, legoarg::propagationWait)) {
      if (accepted.propagationWait) {
        args.insert(args.end(), {std::string(legoarg::propagationWait), fmt::format("{}s", waitSeconds)});
      } else if (std::string var(legoPropagationTimeoutVar(provider)); !var.empty()) {
        // The administrator's own setting wins over the configured wait.
        if (lookupEnv(var)) {
          out.replacements.push_back(
              fmt::format("option={} replacement={} source=environment", legoarg::propagationWait, var));
        } else {
          out.env.emplace_back(var, fmt::format("{}", waitSeconds));
          out.replacements.push_back(
              fmt::format("option={} replacement={}={}", legoarg::propagationWait, var, waitSeconds));
        }
      }
    }
    if (attempt > 2 && !hasExtraArg(args, legoarg::propagationDisableAns)) {
      if (accepted.propagationDisableAns) {
        args.emplace_back(legoarg::propagationDisableAns);
      } else if (!hasExtraArg(args, legoarg::dnsDisableCp)) {
        args.emplace_back(legoarg::dnsDisableCp);
        out.replacements.push_back(
            fmt::format("option={} replacement={}", legoarg::propagationDisableAns, legoarg::dnsDisableCp));
      }
    }
  }
  args.insert(args.end(), actionArgs.begin(), actionArgs.end());
  return out;
}

bool renewAttemptAddsRetryOptions(const std::vector<std::string>& baseArgs, Provider provider, int64_t attempt,
                                  int64_t waitSeconds) {
  return legoArgsForRenewAttempt(baseArgs, {}, provider, attempt, waitSeconds).size() != baseArgs.size();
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

namespace {

// Asks lego_bin once which retry options it accepts and keeps the answer in
// `r`. A lego that cannot tell is taken for an older one: the replacements
// work with every release, the newer options only with later ones.
Result<void> learnLegoRetryOptions(Runner& r, std::string_view runPrefix) {
  auto probed = probeLegoRetryOptions(r.settings().legoBin, r.context());
  if (!probed) {
    if (probed.error().is(errInterrupted)) return fail(std::move(probed).error());
    r.log(fmt::format("{} error={} event=lego_help_failed", runPrefix, probed.error().text()));
    r.rememberLegoRetryOptions(LegoRetryOptions{false, false});
    return {};
  }
  r.rememberLegoRetryOptions(*probed);
  return {};
}

}  // namespace

Result<void> runLegoWithRenewRetries(Runner& r, const LegoInvocation& lego) {
  const RunSettings& settings = r.settings();
  const std::string_view runPrefix = lego.runPrefix;
  const Provider provider = lego.provider;
  const int64_t waitSeconds = settings.renewRetryPropagationWaitSeconds;
  bool renewing = lego.effectiveAction == LegoAction::Renew;
  int64_t further = 0;
  if (renewing && settings.renewRetries && *settings.renewRetries >= 0) further = *settings.renewRetries;
  int64_t maxAttempts = further < std::numeric_limits<int64_t>::max() ? further + 1 : further;

  // A run killed mid-renewal leaves its staging directory behind; the run
  // lock is held, so no other renewal of this job can be using one now.
  if (renewing) (void)removeRenewStagingLeftovers(lego.target.legoPath, lego.target.certName);

  // Only this job's lego gets the stored secrets of its provider.
  const EnvVars secrets = credentialVars(provider, r.credentials());
  for (int64_t n = 1;; ++n) {
    LegoRetryOptions accepted;
    if (renewAttemptAddsRetryOptions(lego.baseArgs, provider, n, waitSeconds)) {
      if (!r.legoRetryOptions()) TRY(learnLegoRetryOptions(r, runPrefix));
      accepted = *r.legoRetryOptions();
    }
    RenewAttempt attempt = legoRenewAttempt(lego.baseArgs, lego.actionArgs, provider, n, waitSeconds, accepted);
    for (const auto& replaced : attempt.replacements)
      r.log(fmt::format("{} attempt={} {} reason=\"not accepted by this lego\" event=renew_retry_option", runPrefix, n,
                        replaced));
    EnvVars env = secrets;
    env.insert(env.end(), attempt.env.begin(), attempt.env.end());
    auto runLego = [&](const std::vector<std::string>& args) {
      return runCommandWithContext(r.context(), settings.legoBin, args, runPrefix, r.logger(), env);
    };
    const auto& args = attempt.args;
    auto result = renewing ? runRenewAttempt(lego.target, args, runLego) : runLego(args);
    if (result) return {};
    // An interrupted run ends at once: no retry, no pause.
    if (n >= maxAttempts || result.error().is(errRenewStaging) || result.error().is(errInterrupted)) return result;

    auto pause = renewRetryPause(settings.renewRetryBackoffSeconds, n);
    r.log(fmt::format("{} attempt={} next_attempt={} max_attempts={} delay_seconds={:.0f} error={} event=renew_retry",
                      runPrefix, n, n + 1, maxAttempts, std::chrono::duration<double>(pause).count(),
                      result.error().text()));
    if (auto s = r.pause(pause); !s) {
      if (s.error().is(errInterrupted)) return s;
      return failWrap(std::move(s).error(), "renew retry backoff interrupted");
    }
  }
}

}  // namespace aw
