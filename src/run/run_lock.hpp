#pragma once

#include <string>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace aw {

// Returned by the run lock when another process holds it: "lock already held".
extern const Sentinel errLockAlreadyHeld;

// Takes an exclusive advisory lock on the whole open file `fd` without waiting;
// `path` names it in errors.
[[nodiscard]] Result<void> lockFile(int fd, const std::string& path);
// Releases the advisory lock on the open file `fd`; `path` names it in errors.
[[nodiscard]] Result<void> unlockFile(int fd, const std::string& path);
// Whether the lock failure `err` means that another process holds the lock.
[[nodiscard]] bool isLockContention(const Error& err);

// The held run lock. Releasing unlocks and closes the file; the destructor
// releases a lock that was not released explicitly.
class RunLock {
public:
  RunLock(RunLock&&) noexcept = default;
  RunLock& operator=(RunLock&&) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

  // Unlocks and closes the lock file; a second call does nothing.
  void release();

private:
  friend Result<RunLock> acquireRunLock(const std::string& path);
  RunLock(UniqueFd fd, std::string path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
  UniqueFd m_fd;
  std::string m_path;
};

// Takes the run lock at `path`: creates its directory 0700 and the file 0600
// (close-on-exec, so no child holds it), locks it without waiting and writes
// the process ID into it. Fails with `errLockAlreadyHeld` when another
// process holds it, or with the failure itself.
[[nodiscard]] Result<RunLock> acquireRunLock(const std::string& path);

}  // namespace aw
