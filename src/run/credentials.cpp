/*
 * Collects the credentials of each provider and builds the variables handed to its lego child.
 * Values from the environment file go into the per-provider map first, then the store fills the
 * variables still open, so both the process environment and the file win over a stored secret.
 * `checkProviderCredentials` and `legoProviderEnv` read the finished map without changing it.
 */
#include "run/credentials.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "domain/job_rules.hpp"
#include "domain/secret.hpp"
#include "lego/lego.hpp"
#include "store/errors.hpp"
#include "store/secrets.hpp"

namespace aw {

namespace {

// Whether `name` has a non-blank value in the environment or among `vars`.
bool hasValue(const std::string& name, const EnvVars& vars) {
  if (!getenv(name, "").empty()) return true;
  for (const auto& [n, v] : vars)
    if (n == name && !trimView(v).empty()) return true;
  return false;
}

}  // namespace

Result<void> loadCredentials(const std::vector<JobConfig>& jobs, const std::string& secretKeyFile, StateDb& db,
                             StoredCredentials& out) {
  // The set makes the secrets of a provider be read once however many jobs share it. A job whose
  // provider name is not recognized is skipped here without an error.
  std::set<std::string> providers;
  for (const auto& job : jobs) {
    auto p = normalizeProvider(job.provider);
    if (p) providers.insert(*p);
  }
  return loadSecretCredentials(providers, secretKeyFile, db, out);
}

Result<void> loadSecretCredentials(const std::set<std::string>& providers, const std::string& secretKeyFile,
                                   StateDb& db, StoredCredentials& out) {
  // provider -> secret name -> variable
  std::map<std::string, std::map<std::string, std::string>> catalogue;
  for (const auto& def : secretDefinitions()) catalogue[def.provider][def.name] = def.envVar;
  for (const auto& provider : providers) {
    auto entries = catalogue.find(provider);
    if (entries == catalogue.end()) continue;
    auto parsed = parseProvider(provider);
    if (!parsed) continue;
    // A copy taken before `out` grows in the loop below, so appending there cannot invalidate the
    // range being searched.
    const EnvVars already = credentialVars(*parsed, out);
    for (const auto& [name, variable] : entries->second) {
      if (lookupEnv(variable) || std::ranges::any_of(already, [&](const auto& v) { return v.first == variable; }))
        continue;
      auto secret = getSecret(db, secretKeyFile, provider, name);
      if (!secret) {
        // A secret that was never stored is no failure here; `checkProviderCredentials` reports
        // the variable if nothing else supplies it.
        if (secret.error().is(ErrSecretNotFound)) continue;
        return fail(std::move(secret).error());
      }
      std::string value = trim(*secret);
      if (!value.empty()) out[*parsed].emplace_back(variable, std::move(value));
    }
  }
  return {};
}

std::set<std::string> providerCredentialVariables() {
  std::set<std::string> out;
  for (const auto& def : secretDefinitions()) out.insert(def.envVar);
  return out;
}

void addEnvFileCredentials(const EnvVars& fileVars, StoredCredentials& out) {
  for (Provider provider : {Provider::Godaddy, Provider::LiquidWeb, Provider::Http}) {
    const std::vector<std::string> needed = providerVariables(provider);
    // A blank value is added as well: it still keeps the stored secret out, and
    // `checkProviderCredentials` then counts the variable as missing unless the environment has
    // it.
    for (const auto& var : fileVars)
      if (std::ranges::find(needed, var.first) != needed.end()) out[provider].push_back(var);
  }
}

Result<void> checkProviderCredentials(Provider provider, const std::string& jobName,
                                      const StoredCredentials& stored) {
  const std::vector<std::string> required = providerVariables(provider);
  EnvVars vars = credentialVars(provider, stored);
  for (const auto& name : required) {
    if (hasValue(name, vars)) continue;
    // The message names every variable of the provider, not only the missing one.
    std::string names;
    // Two needed variables A and B give "missing A/B", even when only B lacks a value.
    for (const auto& n : required) names += (names.empty() ? "" : "/") + n;
    return fail("job {}: missing {}", jobName, names);
  }
  return {};
}

EnvVars credentialVars(Provider provider, const StoredCredentials& stored) {
  auto it = stored.find(provider);
  return it == stored.end() ? EnvVars{} : it->second;
}

EnvVars legoProviderEnv(Provider provider, const StoredCredentials& stored) {
  EnvVars out = credentialVars(provider, stored);
  // The loop appends older names to `out`, so the search below is limited to the entries present
  // at the start.
  const size_t storedCount = out.size();
  for (const auto& name : providerVariables(provider)) {
    std::string legacy(legoLegacyCredentialVar(name));
    if (legacy.empty() || lookupEnv(legacy)) continue;
    // The value lego reads under the current name: the last one among those
    // the child gets on top of the environment, else the environment's.
    std::optional<std::string> value;
    for (size_t i = 0; i < storedCount; ++i)
      if (out[i].first == name) value = out[i].second;
    if (!value) value = lookupEnv(name);
    if (value) out.emplace_back(std::move(legacy), std::move(*value));
  }
  return out;
}

}  // namespace aw
