#include "run/runner.hpp"

#include <algorithm>
#include <cerrno>
#include <poll.h>

#include "base/files.hpp"
#include "sys/signals.hpp"

namespace aw {

Result<void> sleepWithContext(const Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return {};
  using Steady = std::chrono::steady_clock;
  const auto until = Steady::now() + d;
  for (;;) {
    if (auto e = ctx.err()) return fail(*e);
    if (interrupted()) return fail(interruptedError());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
    if (left <= 0) return {};
    pollfd fds[2];
    nfds_t n = 0;
    if (ctx.doneFd() >= 0) fds[n++] = {ctx.doneFd(), POLLIN, 0};
    if (interruptFd() >= 0) fds[n++] = {interruptFd(), POLLIN, 0};
    // Woken by either descriptor; the checks above tell which. Long pauses wake once a minute.
    int ms = static_cast<int>(std::min<long long>(left, 60'000));
    if (::poll(fds, n, ms) < 0 && errno != EINTR) return fail("wait: {}", errnoText(errno));
  }
}

}  // namespace aw
