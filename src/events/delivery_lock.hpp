#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace aw {

// How long a delivery waits for another process's delivery to end before it gives up.
inline constexpr std::chrono::milliseconds kDeliveryLockWait{10000};

// The advisory lock that lets one process at a time deliver the events of one
// state database (`events flush` and `events retry`), so that no event is sent
// by two processes at once. Held while the object lives; the operating system
// drops it when the process ends, however it ends. Move-only.
class DeliveryLock {
public:
  DeliveryLock(DeliveryLock&&) noexcept = default;
  DeliveryLock& operator=(DeliveryLock&&) noexcept = default;
  DeliveryLock(const DeliveryLock&) = delete;
  DeliveryLock& operator=(const DeliveryLock&) = delete;
  ~DeliveryLock() = default;

private:
  friend Result<std::optional<DeliveryLock>> acquireDeliveryLock(const std::string& statePath,
                                                                 std::chrono::milliseconds wait);
  explicit DeliveryLock(UniqueFd fd) : m_fd(std::move(fd)) {}
  UniqueFd m_fd;
};

// The lock file of the state database at `statePath`: beside it, its name followed by ".flush.lock".
[[nodiscard]] std::string deliveryLockPath(const std::string& statePath);

// Takes the delivery lock of the state database at `statePath` (its lock
// file is created 0600, in a directory created 0700), waiting up to `wait`
// while another process holds it; nullopt when that process still holds it then.
[[nodiscard]] Result<std::optional<DeliveryLock>> acquireDeliveryLock(const std::string& statePath,
                                                                      std::chrono::milliseconds wait);

}  // namespace aw
