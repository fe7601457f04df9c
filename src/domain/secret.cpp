/*
 * Holds the catalogue of provider secrets and reduces a typed provider and name to one canonical
 * reference. normalizeSecretRef takes one of three paths: EAB keys are handed to eabSecretRef,
 * names for lego DNS providers are checked by their form alone, and the remaining DNS providers
 * must match a catalogue entry.
 */
#include "domain/secret.hpp"

#include <algorithm>
#include <array>

#include "base/strings.hpp"
#include "domain/ca_options.hpp"
#include "domain/job_rules.hpp"

namespace aw {

std::span<const SecretDefinition> secretDefinitions() {
  // Static because the returned span only points at the array; it must outlive every caller's
  // view.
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

Result<SecretRef> normalizeSecretRef(std::string_view provider, std::string_view name) {
  // A job's EAB HMAC key is named by the job, not by the catalogue.
  if (isEabSecretProvider(provider)) return eabSecretRef(name);
  // parseProvider maps aliases, so from here on error texts and references use the canonical
  // provider and not the typed text.
  TRY_ASSIGN(Provider p, parseProvider(provider));
  if (!isDnsProvider(p)) return fail("provider {} does not require stored secrets", providerName(p));
  std::string n = trim(name);
  // A lego DNS provider's secrets are lego's own variables, named as its help names them.
  if (isLegoDnsProvider(p)) {
    // " cf-api-token " becomes "CF_API_TOKEN". Only ASCII letters are raised; other characters
    // stay and are refused by isCredentialVariableName.
    for (auto& c : n) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c == '-') c = '_';
    }
    if (n.empty()) return fail("missing secret name");
    if (!isCredentialVariableName(n))
      return fail("invalid secret name {} for provider {}: use a variable that lego dnshelp --code {} names",
                  quote(name), p.code(), p.code());
    return SecretRef{p.code(), n};
  }
  // The catalogue spells its names in lower case with underscores, so "API-Key" has to become
  // "api_key" before the lookup.
  n = toLower(n);
  std::replace(n.begin(), n.end(), '-', '_');
  if (n.empty()) return fail("missing secret name");
  const std::string pn(providerName(p));
  auto defs = secretDefinitions();
  bool known =
      std::any_of(defs.begin(), defs.end(), [&](const SecretDefinition& d) { return d.provider == pn && d.name == n; });
  // The name is typed text, so its control characters are escaped before it goes into the message.
  if (!known) return fail("unsupported secret {}/{}; run 'acmewright secrets providers'", pn, escapeControl(n));
  return SecretRef{pn, n};
}

bool isCredentialVariableName(std::string_view name) {
  // The empty test must come first, since front() on an empty view is undefined. The 128-character
  // limit and the leading letter are checked here, the remaining characters below.
  if (name.empty() || name.size() > 128 || !(name.front() >= 'A' && name.front() <= 'Z')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace aw
