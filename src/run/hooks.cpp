/*
 * Runs a hook command through the shell and tells it about its job in environment variables.
 * `runHook` combines the variables built from the `HookContext` with the list of credential names
 * to hide, and adds the hook's last error line to a failure. It runs whatever command it is given;
 * choosing between the job's hook and the global one is left to `effectivePostHook`.
 */
#include "run/hooks.hpp"

#include <chrono>

#include "base/strings.hpp"
#include "base/timetext.hpp"
#include "domain/secret.hpp"
#include "run/output_capture.hpp"

namespace aw {

EnvVars hookEnvironment(const HookContext& context) {
  std::string domains;
  for (const auto& d : context.domains) domains += (domains.empty() ? "" : " ") + d;
  std::string sha256, notAfter;
  if (context.certificate) {
    sha256 = context.certificate->sha256;
    // The digest is passed on even when the certificate carries an error, but the expiry is then
    // left empty, so a hook can see one without the other.
    if (context.certificate->error.empty())
      notAfter = formatTime(SysTime(std::chrono::seconds(context.certificate->notAfter)));
  }
  return EnvVars{
      {"ACMEWRIGHT_JOB", context.job},
      {"ACMEWRIGHT_DOMAINS", domains},
      {"ACMEWRIGHT_OUTCOME", context.outcome},
      {"ACMEWRIGHT_CERT_FILE", context.certFile},
      {"ACMEWRIGHT_KEY_FILE", context.keyFile},
      {"ACMEWRIGHT_ISSUER_FILE", context.issuerFile},
      {"ACMEWRIGHT_FULLCHAIN_FILE", context.fullchainFile},
      {"ACMEWRIGHT_SHA256", sha256},
      {"ACMEWRIGHT_NOT_AFTER", notAfter},
  };
}

std::vector<std::string> hookHiddenVariables() {
  std::vector<std::string> out;
  for (const auto& def : secretDefinitions()) out.push_back(def.envVar);
  return out;
}

std::string effectivePostHook(const JobConfig& job, const std::string& global) {
  // A blank job hook counts as not set and falls back to the global one, so it cannot switch the
  // global hook off. A hook that is chosen is returned untrimmed.
  if (!trimView(job.postHook).empty()) return job.postHook;
  return trimView(global).empty() ? std::string() : global;
}

Result<void> runHook(Runner& r, std::string_view kind, const std::string& command, const HookContext& context,
                     const std::string& prefix) {
  // Only standard error is tapped. An interrupted hook keeps its error unchanged, since its last
  // line would not explain the stop.
  LastLineTap hookSaid;
  auto h = runCommandWithContext(r.context(), "/bin/sh", {"-c", command}, fmt::format("{} hook={}", prefix, kind),
                                 r.logger(), hookEnvironment(context), ChildTaps{nullptr, &hookSaid},
                                 std::chrono::seconds(std::max<int64_t>(r.settings().postHookTimeoutSeconds, 0)),
                                 hookHiddenVariables());
  // The hook's last word on standard error says why it failed.
  if (!h && !h.error().is(errInterrupted) && !hookSaid.lastLine().empty()) h.error().append(": " + hookSaid.lastLine());
  return h;
}

}  // namespace aw
