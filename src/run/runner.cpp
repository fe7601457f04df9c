/*
 * Turns the global configuration into run settings, takes the run lock with a bounded wait, and
 * finds out which lego family a run talks to. The settings come first: the lock wait and the lego
 * lookup both take their paths and limits from them. Time and pauses go through the runner's
 * seams, so the wait's deadline and its pauses follow the same replaceable clock and sleeper.
 */
#include "run/runner.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "lego/lego_probe.hpp"
#include "run/remembered_lego.hpp"

namespace aw {

RunSettings runSettingsFrom(const GlobalConfig& global) {
  RunSettings s;
  s.legoBin = global.legoBin;
  s.legoPath = global.legoPath;
  s.postHook = global.postHook;
  s.defaultEmail = global.defaultEmail;
  s.renewDays = global.renewDays;
  s.postHookOn = global.postHookOn;
  s.renewWindow = global.renewWindow;
  s.renewRetries = global.renewRetries;
  s.renewRetryBackoffSeconds = global.renewRetryBackoffSeconds;
  s.renewRetryPropagationWaitSeconds = global.renewRetryPropagationWaitSeconds;
  s.lockFile = global.lockFile;
  // Only an absent value takes the default; a configured 0 is kept.
  s.lockWaitSeconds = global.lockWaitSeconds.value_or(kDefaultLockWaitSeconds);
  s.verifyTimeoutSeconds = global.verifyTimeoutSeconds.value_or(kDefaultVerifyTimeoutSeconds);
  s.stagingServer = global.stagingServer;
  s.legoTimeoutSeconds = global.legoTimeoutSeconds;
  s.postHookTimeoutSeconds = global.postHookTimeoutSeconds;
  s.acmeServer = global.acmeServer;
  s.secretKeyFile = global.secretKeyFile;
  return s;
}

Result<RunLock> Runner::lockWaiting(const std::function<void()>& onWait) const {
  // A negative wait counts as 0, which still leaves one try at the lock.
  const auto deadline = monotonicNow() + std::chrono::seconds(std::max<int64_t>(m_settings.lockWaitSeconds, 0));
  bool waiting = false;
  for (;;) {
    auto held = lock();
    if (held || !held.error().is(errLockAlreadyHeld)) return held;
    const auto now = monotonicNow();
    // Checked after the try, so the lock gets a last chance at the deadline: with 600 ms to wait,
    // tries fall near 0, 250, 500 and 600 ms, the final pause being cut to 100.
    if (now >= deadline) return held;
    if (!waiting) {
      waiting = true;
      onWait();
    }
    // flock cannot wait and watch the context at once; a short pause between
    // tries can, and SIGTERM ends it at once.
    TRY(pause(std::min<std::chrono::nanoseconds>(kLockRetryPause, deadline - now)));
  }
}

Runner::Runner(RunSettings settings, StateDb db, StoredCredentials credentials, RunSeams seams)
    : m_settings(std::move(settings)),
      m_db(std::move(db)),
      m_credentials(std::move(credentials)),
      m_seams(std::move(seams)) {}

Result<LegoFamily> learnLegoFamily(Runner& r) {
  TRY_ASSIGN(LegoIdentity identity, identifyLegoRemembered(r.db(), r.settings().legoBin, r.context()));
  const LegoFamilyDetection& d = identity.detection;
  if (d.source == LegoFamilySource::Assumed) {
    // Every 4.x accepts the oldest family's command lines; a lego 5 refuses
    // them, and this line tells why.
    std::string error =
        identity.versionError.empty() ? identity.helpError : identity.versionError + "; " + identity.helpError;
    r.log(fmt::format("lego_bin={} family={} error={} event=lego_family_assumed", quote(r.settings().legoBin),
                      quote(legoFamilyName(d.family)), quote(error)));
  }
  // An assumed family is returned like a detected one; only the log tells them apart.
  return d.family;
}

}  // namespace aw
