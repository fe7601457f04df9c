#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace aw {

// Starts the service of the job named `jobName` in `unitsDir` (`findJobUnits`:
// the service that runs it) with `systemctl start --no-block`, so that its
// renewal runs now under the service's own sandbox and run lock, without the
// caller waiting for it. Returns the services started; fails when the job has
// no service file there or systemctl fails.
[[nodiscard]] Result<std::vector<std::string>> startJobService(const std::string& unitsDir, const std::string& jobName);

}  // namespace aw
