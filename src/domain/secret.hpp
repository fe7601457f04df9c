#pragma once

#include <span>
#include <string>
#include <vector>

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

}  // namespace aw
