#include "base/wait.hpp"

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

}  // namespace aw
