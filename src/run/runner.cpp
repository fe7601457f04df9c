#include "run/runner.hpp"

#include <algorithm>
#include <cerrno>
#include <poll.h>

#include "base/files.hpp"

namespace aw {

Result<void> sleepWithContext(const Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return {};
  using Steady = std::chrono::steady_clock;
  const auto until = Steady::now() + d;
  for (;;) {
    if (auto e = ctx.err()) return fail(*e);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
    if (left <= 0) return {};
    pollfd fd{ctx.doneFd(), POLLIN, 0};
    // Woken when the context ends; the check above tells why. Long pauses wake
    // once a minute, and without a descriptor to wait on, often enough to notice the end.
    int ms = static_cast<int>(std::min<long long>(left, fd.fd >= 0 ? 60'000 : 50));
    if (::poll(&fd, fd.fd >= 0 ? 1 : 0, ms) < 0 && errno != EINTR) return fail("wait: {}", errnoText(errno));
  }
}

RunSettings runSettingsFrom(const GlobalConfig& global) {
  RunSettings s;
  s.legoBin = global.legoBin;
  s.legoPath = global.legoPath;
  s.postHook = global.postHook;
  s.defaultEmail = global.defaultEmail;
  s.renewDays = global.renewDays;
  // resolveSettings refused any other word; an unresolved empty one means the default.
  s.postHookOn = parsePostHookOn(global.postHookOn).value_or(PostHookOn::Success);
  s.renewWindow = parseRenewWindow(global.renewWindow).value_or(RenewWindow::Days);
  s.renewRetries = global.renewRetries;
  s.renewRetryBackoffSeconds = global.renewRetryBackoffSeconds;
  s.renewRetryPropagationWaitSeconds = global.renewRetryPropagationWaitSeconds;
  s.lockFile = global.lockFile;
  s.lockWaitSeconds = global.lockWaitSeconds.value_or(kDefaultLockWaitSeconds);
  s.verifyTimeoutSeconds = global.verifyTimeoutSeconds.value_or(kDefaultVerifyTimeoutSeconds);
  return s;
}

Result<RunLock> Runner::lockWaiting(const std::function<void()>& onWait) const {
  const auto deadline = monotonicNow() + std::chrono::seconds(std::max<int64_t>(m_settings.lockWaitSeconds, 0));
  bool waiting = false;
  for (;;) {
    auto held = lock();
    if (held || !held.error().is(errLockAlreadyHeld)) return held;
    const auto now = monotonicNow();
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

}  // namespace aw
