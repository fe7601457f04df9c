#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace aw {

// The renewal information ID of the leaf (the first PEM block) of
// `pemText`: the key identifier of its authority key identifier extension
// and the DER bytes of its serial number, each base64url-encoded without
// padding, joined by a dot. Fails when there is no certificate or it has no
// authority key identifier.
[[nodiscard]] Result<std::string> renewalInfoCertificateId(std::string_view pemText);

// The ID from the two parts as they are (`keyIdentifier`, `serialDer`).
[[nodiscard]] std::string renewalInfoIdOf(std::string_view keyIdentifier, std::string_view serialDer);

}  // namespace aw
