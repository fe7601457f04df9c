/*
 * Writes bytes to a descriptor until none remain, with a lock around that loop for the shared
 * writer.
 */
#include "base/writer.hpp"

#include <cerrno>
#include <unistd.h>

#include "base/files.hpp"

namespace aw {

Result<void> writeAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", name, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> FdWriter::write(std::string_view data) {
  // Held across the whole loop, so another caller's bytes cannot land between two partial writes.
  std::lock_guard lk(m_mu);
  return writeAll(m_fd, data, m_name);
}

}  // namespace aw
