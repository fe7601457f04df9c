#include "run/renew_retries.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "lego/lego.hpp"
#include "lego/lego_reason.hpp"
#include "lego/replacement_refusal.hpp"
#include "run/credentials.hpp"
#include "run/output_capture.hpp"

namespace aw {

std::vector<std::string> legoArgsForRenewAttempt(const std::vector<std::string>& baseArgs,
                                                 const std::vector<std::string>& actionArgs, Provider provider,
                                                 int64_t attempt, int64_t waitSeconds, LegoFamily family) {
  return legoRenewAttempt(baseArgs, actionArgs, provider, attempt, waitSeconds, family).args;
}

RenewAttempt legoRenewAttempt(const std::vector<std::string>& baseArgs, const std::vector<std::string>& actionArgs,
                              Provider provider, int64_t attempt, int64_t waitSeconds, LegoFamily family,
                              std::string_view timeoutVar) {
  RenewAttempt out{baseArgs, {}, {}};
  LegoRetryAdditions added = legoRetryAdditions(family, provider, attempt, waitSeconds, baseArgs, timeoutVar);
  out.args.insert(out.args.end(), added.args.begin(), added.args.end());
  for (const auto& replaced : added.replacements) {
    auto var = std::find_if(added.env.begin(), added.env.end(),
                            [&](const auto& v) { return replaced.replacement == v.first + "=" + v.second; });
    // The administrator's own setting wins over the configured wait.
    if (var != added.env.end() && lookupEnv(var->first)) {
      out.replacements.push_back(
          fmt::format("option={} replacement={} source=environment", replaced.option, var->first));
      continue;
    }
    if (var != added.env.end()) out.env.push_back(*var);
    out.replacements.push_back(fmt::format("option={} replacement={}", replaced.option, replaced.replacement));
  }
  out.args.insert(out.args.end(), actionArgs.begin(), actionArgs.end());
  return out;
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

// Watches a lego's output for its word that it has no such DNS provider,
// and for the CA's refusal of the certificate an order says it replaces.
class UnknownProviderWatch final : public Writer {
public:
  [[nodiscard]] Result<void> write(std::string_view data) override {
    // The end of the previous piece stays in front, for a text split between pieces.
    m_tail.append(data);
    if (m_tail.find(kLegoUnknownProviderText) != std::string::npos) m_seen = true;
    if (isReplacementRefusal(m_tail)) m_refused = true;
    const size_t keep = std::max(kLegoUnknownProviderText.size(), replacementRefusalLongestText()) - 1;
    m_tail.erase(0, m_tail.size() - std::min(m_tail.size(), keep));
    return {};
  }
  [[nodiscard]] bool seen() const { return m_seen; }
  [[nodiscard]] bool replacementRefused() const { return m_refused; }

private:
  std::string m_tail;
  bool m_seen = false;
  bool m_refused = false;
};

// `text` with every value of `secrets` of four bytes or more (as it is and as
// escaped) replaced by "<NAME>".
std::string withoutSecrets(std::string text, const std::vector<std::pair<std::string, std::string>>& secrets) {
  for (const auto& [name, value] : secrets) {
    if (trimView(value).size() < 4) continue;
    for (const std::string& form : {value, escapeControl(value)})
      for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + name.size() + 2))
        text.replace(at, form.size(), "<" + name + ">");
  }
  return text;
}

}  // namespace

std::optional<NoRetry> notRetriedBecause(const LegoReason& reason, Provider provider) {
  // Every further request inside the limit's window is refused as well, and
  // counts against the account.
  if (reason.hasProblem(kAcmeRateLimited))
    return NoRetry{std::string(kAcmeRateLimited), "the ACME server's rate limit refuses every attempt until it lifts"};
  // A DNS record can still be on its way; a web server or its port that
  // failed the check fails the next one the same way.
  if (isDnsProvider(provider)) return std::nullopt;
  if (const AcmeProblem* p = reason.validationProblem())
    return NoRetry{p->type, "a failed validation fails again the same way and counts against the CA's limit"};
  return std::nullopt;
}

Result<void> runLegoWithRenewRetries(Runner& r, const LegoInvocation& lego) {
  const RunSettings& settings = r.settings();
  const std::string_view runPrefix = lego.runPrefix;
  const Provider provider = lego.provider;
  const int64_t waitSeconds = settings.renewRetryPropagationWaitSeconds;
  bool renewing = lego.effectiveAction == LegoAction::Renew;
  int64_t further = 0;
  if (renewing && settings.renewRetries && *settings.renewRetries >= 0) further = *settings.renewRetries;
  int64_t maxAttempts = further < std::numeric_limits<int64_t>::max() ? further + 1 : further;
  const LegoFamily family = lego.family;
  const bool staged = renewing && !legoFamilyTraits(family).renewReadsCertName;

  // A run killed mid-renewal leaves its staging directory behind; the run
  // lock is held, so no other renewal of this job can be using one now. A
  // marked commit is finished even before a lego that needs no staging.
  if (renewing) (void)removeRenewStagingLeftovers(lego.target.legoPath, lego.target.certName);

  // Only this job's lego gets the stored secrets of its provider.
  EnvVars secrets = legoProviderEnv(provider, r.credentials());
  secrets.insert(secrets.end(), lego.env.begin(), lego.env.end());
  // The values lego's words must not carry on into an error: its stored
  // secrets and the credential variables it inherits.
  std::vector<std::pair<std::string, std::string>> secretValues(secrets.begin(), secrets.end());
  for (const std::string& name : providerCredentialVariables())
    if (auto value = lookupEnv(name)) secretValues.emplace_back(name, *value);
  // The CA's refusal of the certificate a renewal says it replaces is met
  // once with the same attempt again, naming no certificate it replaces.
  std::vector<std::string> actionArgs = lego.actionArgs;
  bool withoutReplaces = false;
  // A lego DNS provider's own time-out variable, as lego's help names it.
  std::string timeoutVar;
  if (auto vars = r.legoProviderVariables().find(provider); vars != r.legoProviderVariables().end())
    timeoutVar = legoPropagationTimeoutVarOf(vars->second);
  for (int64_t n = 1;; ++n) {
    RenewAttempt attempt = legoRenewAttempt(lego.baseArgs, actionArgs, provider, n, waitSeconds, family, timeoutVar);
    for (const auto& replaced : attempt.replacements)
      r.log(fmt::format("{} attempt={} {} reason=\"not accepted by this lego\" event=renew_retry_option", runPrefix, n,
                        replaced));
    EnvVars env = secrets;
    env.insert(env.end(), attempt.env.begin(), attempt.env.end());
    UnknownProviderWatch watch;
    LegoOutputWatch said;
    FanOutWriter outTap(watch, said.out());
    FanOutWriter errTap(watch, said.err());
    auto runLego = [&](const std::vector<std::string>& args) -> Result<void> {
      auto ran = runCommandWithContext(r.context(), settings.legoBin, args, runPrefix, r.logger(), env,
                                       ChildTaps{&outTap, &errTap},
                                       std::chrono::seconds(std::max<int64_t>(settings.legoTimeoutSeconds, 0)));
      // The child's outcome alone says nothing of the cause: lego's own words
      // follow it, without a credential lego may have echoed.
      if (!ran && !ran.error().is(errInterrupted))
        ran.error().append(withoutSecrets(legoReasonSuffix(said.reason()), secretValues));
      return ran;
    };
    const auto& args = attempt.args;
    auto result = staged ? runRenewAttempt(lego.target, args, runLego) : runLego(args);
    if (lego.said) *lego.said = said.reason();
    if (result) return {};
    // Another attempt finds the provider missing as well.
    if (watch.seen() && isDnsProvider(provider))
      return failWrap(std::move(result).error(), "this lego build lacks the DNS provider {}; upstream lego has it",
                      providerName(provider));
    if (renewing && watch.replacementRefused() && !withoutReplaces && !result.error().is(errInterrupted) &&
        !result.error().is(errRenewStaging)) {
      withoutReplaces = true;
      actionArgs = withoutReplacement(lego.actionArgs, family);
      r.log(
          fmt::format("{} attempt={} reason=\"the CA refused the certificate it replaces\" error={} "
                      "event=renew_without_replaces",
                      runPrefix, n, result.error().text()));
      --n;
      continue;
    }
    // An interrupted run ends at once: no retry, no pause. So does a lego that
    // hung: another attempt would most likely hang as long again.
    if (n >= maxAttempts || result.error().is(errRenewStaging) || result.error().is(errInterrupted) ||
        result.error().is(errChildTimedOut))
      return result;
    if (auto why = notRetriedBecause(said.reason(), provider)) {
      r.log(fmt::format("{} attempt={} max_attempts={} problem={} reason={} event=renew_not_retried", runPrefix, n,
                        maxAttempts, why->problem, quote(why->reason)));
      return result;
    }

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
