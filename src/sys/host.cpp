/*
 * Reads the system's host name and sends success and failure alike through one fallback check.
 */
#include "sys/host.hpp"

#include <climits>
#include <unistd.h>

#include "base/strings.hpp"

namespace aw {

std::string hostnameOrUnknown(const std::optional<std::string>& raw) {
  if (!raw || trimView(*raw).empty()) return "unknown";
  return *raw;
}

std::string hostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so a truncated name still ends.
  if (::gethostname(buf, sizeof buf - 1) != 0) return hostnameOrUnknown(std::nullopt);
  return hostnameOrUnknown(std::string(buf));
}

}  // namespace aw
