#include "run/runner.hpp"

namespace aw {

Result<void> sleepWithContext(const Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return {};
  if (ctx.waitFor(d)) return fail(*ctx.err());
  return {};
}

}  // namespace aw
