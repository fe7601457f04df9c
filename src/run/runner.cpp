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
  s.renewRetries = global.renewRetries;
  s.renewRetryBackoffSeconds = global.renewRetryBackoffSeconds;
  s.renewRetryPropagationWaitSeconds = global.renewRetryPropagationWaitSeconds;
  s.lockFile = global.lockFile;
  return s;
}

Runner::Runner(RunSettings settings, StateDb db, StoredCredentials credentials, RunSeams seams)
    : m_settings(std::move(settings)),
      m_db(std::move(db)),
      m_credentials(std::move(credentials)),
      m_seams(std::move(seams)) {}

}  // namespace aw
