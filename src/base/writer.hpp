#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace aw {

// A destination for bytes. Implementations that may be shared between
// threads guard themselves; a write either passes on every byte or fails.
class Writer {
public:
  virtual ~Writer() = default;
  // Passes on all of `data`, or fails with the first failed write.
  [[nodiscard]] virtual Result<void> write(std::string_view data) = 0;
};

// Writes to a file descriptor it does not own, one caller at a time.
class FdWriter final : public Writer {
public:
  // Writer to the open descriptor `fd`, named `name` in errors.
  FdWriter(int fd, std::string_view name) : m_fd(fd), m_name(name) {}
  [[nodiscard]] Result<void> write(std::string_view data) override;

private:
  std::mutex m_mu;
  int m_fd;
  std::string m_name;
};

// Writes `data` to the descriptor `fd` completely (retrying short writes); `name` appears in errors.
[[nodiscard]] Result<void> writeAll(int fd, std::string_view data, std::string_view name);

}  // namespace aw
