#include "domain/secret.hpp"

#include <array>

namespace aw {

std::span<const SecretDefinition> secretDefinitions() {
  static const std::array<SecretDefinition, 4> kCatalogue{{
      {"godaddy", "api_key", "GODADDY_API_KEY", "GoDaddy API key"},
      {"godaddy", "api_secret", "GODADDY_API_SECRET", "GoDaddy API secret"},
      {"liquidweb", "username", "LWAPI_USERNAME", "Liquid Web API username"},
      {"liquidweb", "password", "LWAPI_PASSWORD", "Liquid Web API password"},
  }};
  return kCatalogue;
}

std::vector<std::string> providerVariables(Provider provider) {
  std::vector<std::string> out;
  for (const auto& def : secretDefinitions())
    if (def.provider == providerName(provider)) out.push_back(def.envVar);
  return out;
}

ojson secretRefToJson(const SecretRef& ref) {
  ojson o = ojson::object();
  o["provider"] = ref.provider;
  o["name"] = ref.name;
  return o;
}

ojson secretDefinitionToJson(const SecretDefinition& def) {
  ojson o = ojson::object();
  o["provider"] = def.provider;
  o["name"] = def.name;
  o["env_var"] = def.envVar;
  o["description"] = def.description;
  return o;
}

}  // namespace aw
