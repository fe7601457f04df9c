#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/timetext.hpp"

namespace aw {

// The "X-QX-Timestamp" text of `t`: RFC 3339 in UTC with whole seconds, 2025-03-01T08:15:30Z.
[[nodiscard]] std::string signatureTimestamp(SysTime t);

// The "X-QX-Signature" value: "sha256=" and the HMAC-SHA256, in 64 lower-case
// hexadecimal digits, keyed with the bytes of `secret` over `timestamp`, "." and `body`.
[[nodiscard]] Result<std::string> signPayload(std::string_view secret, std::string_view timestamp,
                                              std::string_view body);

}  // namespace aw
