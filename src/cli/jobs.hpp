#pragma once

#include <memory>

#include "cli/commands.hpp"

namespace aw {

// Members of the `jobs` group, each reading `opts` when it runs.
[[nodiscard]] std::unique_ptr<Command> newJobsListCommand(AppOptions& opts);
[[nodiscard]] std::unique_ptr<Command> newJobsShowCommand(AppOptions& opts);
[[nodiscard]] std::unique_ptr<Command> newJobsAddCommand(AppOptions& opts);
[[nodiscard]] std::unique_ptr<Command> newJobsUpdateCommand(AppOptions& opts);
// `jobs rename` and `jobs delete`, which also move or remove the job's systemd units.
[[nodiscard]] std::unique_ptr<Command> newJobsRenameCommand(AppOptions& opts);
[[nodiscard]] std::unique_ptr<Command> newJobsDeleteCommand(AppOptions& opts);
[[nodiscard]] std::unique_ptr<Command> newJobsImportCommand(AppOptions& opts);

}  // namespace aw
