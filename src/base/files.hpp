#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace aw {

// Marks a failure to open a file because it does not exist (ENOENT).
extern const Sentinel ErrNotExist;

// One mebibyte, the unit of the read limits.
inline constexpr size_t kMiB = size_t{1} << 20;

// Text of the system error `errnum`, lower-cased at the start like the
// other messages: "no such file or directory".
[[nodiscard]] std::string errnoText(int errnum);

// "`op` `path`: <system message>" for the system error `errnum`; control
// characters of the path are shown escaped. ENOENT also carries `ErrNotExist`.
[[nodiscard]] Error sysError(std::string_view op, std::string_view path, int errnum);

// Creates `dir` and any missing parents with exactly `mode`; existing
// directories keep theirs.
[[nodiscard]] Result<void> mkdirAll(const std::string& dir, mode_t mode);

// The directory part of `path` ("." when there is none).
[[nodiscard]] std::string dirName(std::string_view path);

// The whole content of the file at `path`.
[[nodiscard]] Result<std::string> readFile(const std::string& path);

// Opens `path` for reading without blocking (a FIFO never stalls the open)
// and refuses anything but a regular file: "read <path>: not a regular file".
[[nodiscard]] Result<UniqueFd> openRegularFile(const std::string& path);

// Opens `path` with `flags` (O_CREAT with `mode`) for writing, never through
// a symbolic link, and refuses a regular file another user owns: in a
// directory others may write, a planted link or file must not make us
// truncate or append to a file of theirs. The descriptor is close-on-exec.
[[nodiscard]] Result<UniqueFd> openOwnFile(const std::string& path, int flags, mode_t mode);

// The whole content of the regular file at `path` (see `openRegularFile`),
// at most `maxBytes` of it: a longer file fails with "read <path>: larger than <limit>".
[[nodiscard]] Result<std::string> readRegularFile(const std::string& path, size_t maxBytes);

// Reads what `fd` delivers up to its end, at most `maxBytes`: more fails with
// "read <name>: larger than <limit>"; `name` names the source in errors;
// `sizeHint`, when known, is the expected size (saves growing the buffer).
[[nodiscard]] Result<std::string> readBounded(int fd, size_t maxBytes, std::string_view name, size_t sizeHint = 0);

// `bytes` as a limit for messages: "16 MiB", "1 MiB", "512 bytes".
[[nodiscard]] std::string sizeText(size_t bytes);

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
