#pragma once

#include <string>
#include <string_view>

namespace aw {

// 64 lower-case hex digits of the SHA-256 of `bytes`; empty when the digest
// cannot be made. A certificate is named by the SHA-256 of its DER encoding.
[[nodiscard]] std::string sha256Hex(std::string_view bytes);

}  // namespace aw
