#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "domain/provider.hpp"

namespace aw {

// Names one stored secret.
struct SecretRef {
  std::string provider;
  std::string name;

  bool operator==(const SecretRef&) const = default;
};

// One entry of the built-in catalogue of provider secrets.
struct SecretDefinition {
  std::string provider;
  std::string name;
  std::string envVar;  // the variable through which lego expects the credential
  std::string description;
};

// The four supported provider secrets, in catalogue order.
[[nodiscard]] std::span<const SecretDefinition> secretDefinitions();

// The variables through which lego expects the credentials of `provider`, in
// catalogue order; none for a provider without catalogue entries (http).
[[nodiscard]] std::vector<std::string> providerVariables(Provider provider);

// The JSON form of `ref`: `provider`, `name`.
[[nodiscard]] ojson secretRefToJson(const SecretRef& ref);

// The JSON form of `def`: `provider`, `name`, `env_var`, `description`.
[[nodiscard]] ojson secretDefinitionToJson(const SecretDefinition& def);

// The catalogue entry that the words `provider` and `name`, as typed, name:
// provider aliases mapped, the name trimmed, lower-cased and with "-" turned
// into "_". Refuses http, which has no secrets, a blank name and a pair the
// catalogue does not hold.
[[nodiscard]] Result<SecretRef> normalizeSecretRef(std::string_view provider, std::string_view name);

}  // namespace aw
