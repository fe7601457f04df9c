#pragma once

#include <memory>

#include "cli/command.hpp"

namespace aw {

// Members of the `jobs` group, each reading `opts` when it runs.
[[nodiscard]] std::unique_ptr<Command> newJobsListCommand(appOptions& opts);
[[nodiscard]] std::unique_ptr<Command> newJobsShowCommand(appOptions& opts);
[[nodiscard]] std::unique_ptr<Command> newJobsAddCommand(appOptions& opts);
[[nodiscard]] std::unique_ptr<Command> newJobsUpdateCommand(appOptions& opts);
[[nodiscard]] std::unique_ptr<Command> newJobsImportCommand(appOptions& opts);

}  // namespace aw
