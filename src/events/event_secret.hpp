#pragma once

#include <optional>
#include <string_view>
#include <sys/types.h>
#include <string>

#include "base/error.hpp"
#include "domain/event_target.hpp"
#include "store/secret_crypto.hpp"

namespace aw {

// The largest event secret file that is read; anything longer is refused.
inline constexpr size_t kMaxEventSecretFileSize = 64 * 1024;

// A secret file that someone other than this user could have chosen or read:
// a symbolic link, a file owned by another user, a file group or others may
// write or read, or anything but a regular file that yields a secret.
extern const Sentinel ErrUnsafeEventSecret;

// Makes sure a secret file exists at `path` (trimmed): an existing one (a
// symbolic link included, dangling or not) is left alone, whatever it is; a
// missing one is created (parents 0700) holding 64 lower-case hexadecimal
// digits from the secure random source and a newline, mode 0600. The file
// appears complete or not at all; when a concurrent caller creates it first,
// that file is kept and this call succeeds.
[[nodiscard]] Result<void> ensureEventSecretFile(const std::string& path);

// The signing key held in the secret file at `path`: its content with surrounding
// white space removed. Fails when the file cannot be read, is larger than
// `kMaxEventSecretFileSize` or holds only white space; never blocks on a FIFO.
// Fails with `ErrUnsafeEventSecret` when `path` is a symbolic link (never
// followed), a regular file not owned by the effective user or writable or
// readable by group or others, or not a regular file yet holds a secret.
[[nodiscard]] Result<SecretKey> readEventSecret(const std::string& path);

// What a delivery finds at an event target's secret file.
enum class SecretFileState {
  Ok,                    // a private regular file of this user: it signs
  Missing,               // nothing there yet: the first delivery creates it
  NotRegular,            // a directory, FIFO or device
  GroupOrOtherReadable,  // others could read the key
  Unreadable,            // it cannot be examined
  SymbolicLink,          // never followed
  OwnedByOther,          // another user chose the key
  GroupOrOtherWritable,  // others could change the key
};
// "ok", "missing", "not a regular file", "readable by group or others", "cannot be examined",
// "a symbolic link", "owned by another user" or "writable by group or others".
[[nodiscard]] std::string_view secretFileStateName(SecretFileState s);

// One look at a secret file, by the rules `readEventSecret` applies.
struct SecretFileCheck {
  SecretFileState state = SecretFileState::Ok;
  unsigned mode = 0;  // permission bits, when the file was examined
  uid_t owner = 0;    // its owner, when the file was examined
  std::string error;  // SecretFileState::Unreadable: why
};

// What a delivery would find at the secret file `path` (trimmed; blank reads as missing), without
// following a link and without creating anything.
[[nodiscard]] SecretFileCheck examineEventSecretFile(const std::string& path);

// A problem with the secret file of `target` worth reporting (a symbolic link,
// not a regular file, owned by another user, writable or readable by group or
// others), or nullopt when there is none or the file does not exist yet.
[[nodiscard]] std::optional<std::string> checkEventSecretFile(const EventTarget& target);

}  // namespace aw
