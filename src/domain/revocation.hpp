#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace aw {

// Why a certificate is revoked: the reasons a subscriber may give, numbered
// as lego's `revoke --reason` and RFC 5280 number them.
enum class RevocationReason {
  Unspecified = 0,
  KeyCompromise = 1,
  Superseded = 4,
  CessationOfOperation = 5,
};

// The name of `reason`: "unspecified", "keyCompromise", "superseded" or "cessationOfOperation".
[[nodiscard]] std::string_view revocationReasonName(RevocationReason reason);

// lego's number of `reason`.
[[nodiscard]] constexpr int64_t revocationReasonCode(RevocationReason reason) { return static_cast<int64_t>(reason); }

// The reason `text` names (trimmed, any letter case); "invalid revocation reason %q (want
// keyCompromise, superseded, cessationOfOperation or unspecified)" otherwise.
[[nodiscard]] Result<RevocationReason> parseRevocationReason(std::string_view text);

}  // namespace aw
