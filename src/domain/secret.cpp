#include "domain/secret.hpp"

#include <array>

namespace aw {

std::span<const secretDefinition> secretDefinitions() {
  static const std::array<secretDefinition, 4> kCatalogue{{
      {"godaddy", "api_key", "GODADDY_API_KEY", "GoDaddy API key"},
      {"godaddy", "api_secret", "GODADDY_API_SECRET", "GoDaddy API secret"},
      {"liquidweb", "username", "LWAPI_USERNAME", "Liquid Web API username"},
      {"liquidweb", "password", "LWAPI_PASSWORD", "Liquid Web API password"},
  }};
  return kCatalogue;
}

ojson secretRefToJSON(const SecretRef& ref) {
  ojson o = ojson::object();
  o["provider"] = ref.Provider;
  o["name"] = ref.Name;
  return o;
}

ojson secretDefinitionToJSON(const secretDefinition& def) {
  ojson o = ojson::object();
  o["provider"] = def.Provider;
  o["name"] = def.Name;
  o["env_var"] = def.EnvVar;
  o["description"] = def.Description;
  return o;
}

}  // namespace aw
