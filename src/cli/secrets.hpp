#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "domain/secret.hpp"

namespace aw {

// The catalogue pair (provider, name) for the words `provider` and `name` typed
// by the user: provider aliases mapped, the name trimmed, lower-cased and
// with "-" turned into "_".
[[nodiscard]] Result<std::pair<std::string, std::string>> normalizeSecretRef(std::string_view provider,
                                                                             std::string_view name);

// The table of stored secrets in `refs` (provider and name only) on `out`.
void printSecrets(std::ostream& out, const std::vector<SecretRef>& refs);

}  // namespace aw
