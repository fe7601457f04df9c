#pragma once

#include <memory>

#include "cli/command.hpp"

namespace aw {

// The whole command tree, every command reading `opts` when it runs.
[[nodiscard]] std::unique_ptr<Command> newRootCommand(appOptions& opts);

// Top-level commands, one constructor per command or group.
[[nodiscard]] std::unique_ptr<Command> newDoctorCommand(appOptions& opts);

}  // namespace aw
