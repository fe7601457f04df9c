#pragma once

#include <string>

#include "base/error.hpp"

namespace aw {

// Merges the NAME=value lines of the file at `path` into the process
// environment; variables that already have a non-empty value are kept.
[[nodiscard]] Result<void> loadEnvFile(const std::string& path);

}  // namespace aw
