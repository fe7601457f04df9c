#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "base/error.hpp"
#include "sys/env.hpp"

namespace aw {

// The longest environment file that is read: no real one comes near it.
inline constexpr size_t kMaxEnvFileBytes = size_t{1} << 20;

// Merges the NAME=value lines of the file at `path` into the process
// environment; variables that already have a non-empty value are kept. The
// file must be a regular file of at most `kMaxEnvFileBytes`; it is opened
// without blocking, so a FIFO fails at once.
[[nodiscard]] Result<void> loadEnvFile(const std::string& path);

// `loadEnvFile`, except that the variables named in `apart` never enter the
// process environment: what the file would set them to, by the same rule, is
// put into `out` instead, for the caller to hand to the one child that needs it.
[[nodiscard]] Result<void> loadEnvFile(const std::string& path, const std::set<std::string>& apart, EnvVars& out);

// The NAME=value lines of the file at `path` into `out`, in file order and
// unquoted as `loadEnvFile` reads them, without touching the environment.
// Fails as `loadEnvFile` does; `out` then holds the lines before the bad one.
[[nodiscard]] Result<void> readEnvFileVars(const std::string& path, EnvVars& out);

}  // namespace aw
