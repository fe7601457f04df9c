#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/secret.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace aw {

// Each operation opens and closes its own connection to the database at
// `dbPath`; provider and name are bound exactly as passed (normalising them
// is the caller's job); "nothing matched" is `notFound(ErrSecretNotFound)`.

// Stores `value` for (`provider`, `name`) sealed under the key in `keyPath`
// (created on first use), replacing any earlier value of the pair.
[[nodiscard]] Result<void> putSecret(StateDb& state, const std::string& keyPath, const std::string& provider,
                                     const std::string& name, std::string_view value);

// The value stored for (`provider`, `name`), opened with the key in `keyPath`.
[[nodiscard]] Result<std::string> getSecret(StateDb& state, const std::string& keyPath, const std::string& provider,
                                            const std::string& name);

// Every stored pair ordered by provider, then name; no key is needed.
[[nodiscard]] Result<std::vector<SecretRef>> listSecrets(StateDb& state);

// Removes the value stored for (`provider`, `name`); no key is needed.
[[nodiscard]] Result<void> deleteSecret(StateDb& state, const std::string& provider, const std::string& name);

// Reads one `secrets` row selected as provider, name.
[[nodiscard]] Result<SecretRef> scanSecretRef(const Scanner& row);

}  // namespace aw
