#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"

namespace aw {

// Text of the system error `errnum`, lower-cased at the start like the
// other messages: "no such file or directory".
[[nodiscard]] std::string errnoText(int errnum);

// "`op` `path`: <system message>" for the system error `errnum`.
[[nodiscard]] Error sysError(std::string_view op, std::string_view path, int errnum);

// Creates `dir` and any missing parents with exactly `mode`; existing
// directories keep theirs.
[[nodiscard]] Result<void> mkdirAll(const std::string& dir, mode_t mode);

// The directory part of `path` ("." when there is none).
[[nodiscard]] std::string dirName(std::string_view path);

// The whole content of the file at `path`.
[[nodiscard]] Result<std::string> readFile(const std::string& path);

// The content of the regular file at `path`, refused when longer than `maxBytes`
// or not a regular file; never blocks on a FIFO or a device.
[[nodiscard]] Result<std::string> readRegularFile(const std::string& path, size_t maxBytes);

// Writes `data` to `path` (created or truncated) and sets its mode to `mode`.
[[nodiscard]] Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode);

// Whether `path` exists (any kind of file); errors other than "does not exist" are returned.
[[nodiscard]] Result<bool> pathExists(const std::string& path);

// `path` reduced lexically to its shortest equivalent: no empty, "." or inner
// ".." elements, no trailing slash; "." when nothing is left.
[[nodiscard]] std::string cleanPath(std::string_view path);

// `path` with a leading "~/" left alone; joins `a` and `b` with one slash.
[[nodiscard]] std::string joinPath(std::string_view a, std::string_view b);

}  // namespace aw
