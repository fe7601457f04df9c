#pragma once

#include <span>
#include <string>

#include "base/json.hpp"

namespace aw {

// Names one stored secret.
struct SecretRef {
  std::string Provider;
  std::string Name;

  bool operator==(const SecretRef&) const = default;
};

// One entry of the built-in catalogue of provider secrets.
struct secretDefinition {
  std::string Provider;
  std::string Name;
  std::string EnvVar;  // the variable through which lego expects the credential
  std::string Description;
};

// The four supported provider secrets, in catalogue order.
[[nodiscard]] std::span<const secretDefinition> secretDefinitions();

// The JSON form of `ref`: `provider`, `name`.
[[nodiscard]] ojson secretRefToJSON(const SecretRef& ref);

// The JSON form of `def`: `provider`, `name`, `env_var`, `description`.
[[nodiscard]] ojson secretDefinitionToJSON(const secretDefinition& def);

}  // namespace aw
