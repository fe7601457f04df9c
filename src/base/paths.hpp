#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace aw {

// `path` when it is absolute, else `base` and `path` joined with one slash.
[[nodiscard]] std::string absolutePath(std::string_view path, std::string_view base);

// The absolute `path` normalised lexically: no empty, "." or ".." elements
// and no trailing slash; ".." above the root stays at the root, so "/" is
// the shortest result.
[[nodiscard]] std::string normalizeAbsolutePath(std::string_view path);

// Whether the normalised absolute `path` is `dir` itself or lies below it.
[[nodiscard]] bool pathWithin(std::string_view path, std::string_view dir);

// The process's working directory.
[[nodiscard]] Result<std::string> currentDirectory();

}  // namespace aw
