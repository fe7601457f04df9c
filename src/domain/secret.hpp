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

// The one rule of a secret's (provider, name) as typed. For godaddy and
// liquidweb, the catalogue entry: provider aliases mapped, the name trimmed,
// lower-cased and with "-" turned into "_", a pair the catalogue does not
// hold refused. For a lego DNS provider, the name is the lego variable it
// feeds: trimmed, upper-cased, "-" turned into "_", refused unless it is a
// variable name. Refuses http and tls, which have no secrets, and a blank name.
[[nodiscard]] Result<SecretRef> normalizeSecretRef(std::string_view provider, std::string_view name);

// Whether `name` can be an environment variable of lego's: an upper-case
// letter, then upper-case letters, digits and "_".
[[nodiscard]] bool isCredentialVariableName(std::string_view name);

}  // namespace aw
