/*
 * Serialises deliveries with an exclusive flock on a file beside the state database, retried until
 * a deadline. The lock belongs to the open descriptor, which moves into the returned DeliveryLock.
 */
#include "events/delivery_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

#include "base/files.hpp"

namespace aw {

std::string deliveryLockPath(const std::string& statePath) { return statePath + ".flush.lock"; }

Result<std::optional<DeliveryLock>> acquireDeliveryLock(const std::string& statePath, std::chrono::milliseconds wait) {
  std::string path = deliveryLockPath(statePath);
  TRY(mkdirAll(dirName(path), 0700));
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail(sysError("open", path, errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Tried before the deadline is checked, so even a zero wait makes one attempt.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<DeliveryLock>(DeliveryLock(std::move(fd)));
    int e = errno;
    // An interrupted call says nothing about the holder, so it is repeated at once.
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK && e != EAGAIN) return fail(sysError("flock", path, e));
    // Deliveries are short: polling costs nothing next to them and needs no signal handling.
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<DeliveryLock>{};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace aw
