#pragma once

#include <string>

#include "base/error.hpp"
#include "store/secret_crypto.hpp"

namespace aw {

// The 32-byte key in the file at `path`, creating the file (0600, directory
// 0700) with a fresh random key when it does not exist. A new key file appears
// complete or not at all; when another process creates it at the same moment,
// both use the one that was linked into place first.
[[nodiscard]] Result<SecretKey> loadOrCreateSecretKey(const std::string& path);

}  // namespace aw
