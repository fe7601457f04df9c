#include "run/run_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.hpp"

namespace aw {

const Sentinel errLockAlreadyHeld{"lock already held"};

namespace {
// Marks a lock failure caused by another holder (EWOULDBLOCK/EAGAIN).
const Sentinel errLockBusy{"lock busy"};
}  // namespace

Result<void> lockFile(int fd, const std::string& path) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    // A signal may interrupt the call; that says nothing about the lock, so it is tried again.
    if (e == EINTR) continue;
    Error err = sysError("flock", path, e);
    if (e == EWOULDBLOCK || e == EAGAIN) err.with(errLockBusy);
    return fail(std::move(err));
  }
  return {};
}

Result<void> unlockFile(int fd, const std::string& path) {
  if (::flock(fd, LOCK_UN) != 0) return fail(sysError("flock", path, errno));
  return {};
}

bool isLockContention(const Error& err) { return err.is(errLockBusy) || err.is(errLockAlreadyHeld); }

RunLock& RunLock::operator=(RunLock&& o) noexcept {
  if (this != &o) {
    // The lock held so far is given up before its descriptor is replaced.
    release();
    m_fd = std::move(o.m_fd);
    m_path = std::move(o.m_path);
  }
  return *this;
}

RunLock::~RunLock() { release(); }

void RunLock::release() {
  if (!m_fd) return;
  (void)unlockFile(m_fd.get(), m_path);
  m_fd.reset();
}

Result<RunLock> acquireRunLock(const std::string& path) {
  TRY(mkdirAll(dirName(path), 0700));
  // The lock is truncated below: never through a link or in a file of another user.
  TRY_ASSIGN(UniqueFd fd, openOwnFile(path, O_RDWR | O_CREAT, 0600));
  if (auto r = lockFile(fd.get(), path); !r) {
    if (isLockContention(r.error())) return fail(errLockAlreadyHeld);
    return fail(std::move(r).error());
  }
  // The process ID is a hint for the administrator; failing to write it does not matter.
  std::string pid = fmt::format("{}", ::getpid());
  if (::ftruncate(fd.get(), 0) != 0) {
  }
  if (::pwrite(fd.get(), pid.data(), pid.size(), 0) < 0) {
  }
  return RunLock(std::move(fd), path);
}

}  // namespace aw
