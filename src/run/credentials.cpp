/*
 * Works out which source supplies each provider variable and builds the extra environment for a
 * job's lego child. Where jobs use lego DNS providers, `askLegoProviderVariables` has to fill the
 * variable lists before `loadCredentials` takes them. `loadCredentials` resolves one variable at a
 * time and keeps in the `StoredCredentials` map only what the process environment does not already
 * supply. `checkProviderCredentials` and `legoProviderEnv` later read that map together with the
 * process environment, so neither gives the whole picture alone.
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

std::string_view credentialSourceName(CredentialSource s) {
  switch (s) {
    case CredentialSource::Environment: return "environment";
    case CredentialSource::EnvFile: return "environment file";
    case CredentialSource::SecretStore: return "secret store";
    case CredentialSource::Missing: return "missing";
  }
  return "missing";
}

Result<ResolvedCredential> resolveCredential(const std::string& variable, const EnvVars& envFile,
                                             const StoredSecretLookup& stored) {
  std::optional<std::string> value = lookupEnv(variable);
  // The value stays empty here because the child inherits the variable anyway; only file and store
  // values have to be handed over.
  if (value && !trimView(*value).empty()) return ResolvedCredential{CredentialSource::Environment, ""};
  // The file fills a variable that is unset or empty, and its first non-empty line stays.
  bool fromFile = false;
  for (const auto& [name, v] : envFile) {
    // With the variable unset and the file lines "", "a", "b", the first line sets "", the second
    // replaces it with "a", and the third is skipped. An environment value of one space is not
    // empty, so it blocks the file too and ends as missing below.
    if (name != variable || (value && !value->empty())) continue;
    value = v;
    fromFile = true;
  }
  // A variable set to a blank value stops here and never reaches the store, even when the store
  // holds a secret for it.
  if (value) {
    if (fromFile && !trimView(*value).empty()) return ResolvedCredential{CredentialSource::EnvFile, *value};
    return ResolvedCredential{};
  }
  TRY_ASSIGN(std::optional<std::string> secret, stored());
  if (secret) return ResolvedCredential{CredentialSource::SecretStore, std::move(*secret)};
  return ResolvedCredential{};
}

Result<void> askLegoProviderVariables(const std::string& legoBin, const std::vector<JobConfig>& jobs,
                                      LegoProviderVariables& out) {
  std::optional<Error> first;
  std::set<Provider> asked;
  for (const auto& job : jobs) {
    // The insert comes before the call to lego, so a provider that failed once is not asked again
    // for the next job that uses it.
    if (!isLegoDnsProvider(job.provider) || !asked.insert(job.provider).second) continue;
    auto vars = legoProviderVariables(legoBin, job.provider.code());
    // A provider that fails gets no entry in `out`, and `loadCredentials` then skips it.
    if (vars) out[job.provider] = std::move(*vars);
    else if (!first) first = std::move(vars).error();
  }
  if (first) return fail(std::move(*first));
  return {};
}

std::set<std::string> legoProviderVariableNames(const LegoProviderVariables& vars) {
  std::set<std::string> out;
  for (const auto& [provider, list] : vars)
    for (const auto& v : list) out.insert(v.name);
  return out;
}

Result<void> loadCredentials(const std::vector<JobConfig>& jobs, const EnvVars& fileVars,
                             const std::string& secretKeyFile, StateDb& db, StoredCredentials& out,
                             const LegoProviderVariables& legoVars) {
  // The set makes each provider come up once however many jobs share it; `readOne` appends, so a
  // repeat would add its variables twice.
  std::set<Provider> providers;
  for (const auto& job : jobs) providers.insert(job.provider);
  // After the first store failure the store is not asked again, but the
  // environment file still gives what it has.
  std::optional<Error> storeFailure;
  // One variable of `provider` from the file or the store (secret `provider`/`name`).
  auto readOne = [&](const Provider& provider, const std::string& secretProvider, const std::string& secretName,
                     const std::string& envVar) -> Result<void> {
    auto fromStore = [&]() -> Result<std::optional<std::string>> {
      // Once the store has failed, a lookup answers "no secret" instead of an error, so
      // `resolveCredential` goes on and the file's values for later variables are still collected.
      if (storeFailure) return std::nullopt;
      auto secret = getSecret(db, secretKeyFile, secretProvider, secretName);
      if (!secret) {
        // A secret that is not found is an ordinary answer and leaves `storeFailure` unset; any
        // other error is kept and returned at the end.
        if (!secret.error().is(ErrSecretNotFound)) storeFailure = std::move(secret).error();
        return std::nullopt;
      }
      std::string value = trim(*secret);
      if (value.empty()) return std::nullopt;
      return value;
    };
    TRY_ASSIGN(ResolvedCredential found, resolveCredential(envVar, fileVars, fromStore));
    // Environment and Missing add nothing: the first is inherited by the child, the second has no
    // value.
    if (found.source == CredentialSource::EnvFile || found.source == CredentialSource::SecretStore)
      out[provider].emplace_back(envVar, std::move(found.value));
    return {};
  };
  for (const Provider& provider : providers) {
    if (isLegoDnsProvider(provider)) {
      auto it = legoVars.find(provider);
      if (it == legoVars.end()) continue;
      for (const auto& v : it->second) TRY(readOne(provider, provider.code(), v.name, v.name));
      continue;
    }
    for (const auto& def : secretDefinitions()) {
      if (def.provider != providerName(provider)) continue;
      TRY(readOne(provider, def.provider, def.name, def.envVar));
    }
  }
  // Returned only after the loop, so on failure `out` still holds every value found in the file or
  // read before the store failed.
  if (storeFailure) return fail(std::move(*storeFailure));
  return {};
}

std::set<std::string> providerCredentialVariables() {
  std::set<std::string> out;
  for (const auto& def : secretDefinitions()) out.insert(def.envVar);
  return out;
}

Result<void> checkProviderCredentials(Provider provider, const std::string& jobName, const StoredCredentials& stored) {
  const std::vector<std::string> required = providerVariables(provider);
  // The stored variables are copied once and searched for each required name; a provider that
  // requires none passes without a lookup.
  EnvVars vars = credentialVars(provider, stored);
  for (const auto& name : required) {
    if (hasValue(name, vars)) continue;
    // The message names every variable of the provider, not only the missing one.
    std::string names;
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
  // Taken before the loop appends older names, so that the search below sees only stored variables
  // and never an alias added for an earlier name.
  const size_t storedCount = out.size();
  for (const auto& name : providerVariables(provider)) {
    std::string legacy(legoLegacyCredentialVar(name));
    // An empty `legacy` means that the variable has no older name. One already set in the
    // environment, even to "", is left as it is.
    if (legacy.empty() || lookupEnv(legacy)) continue;
    // The value lego reads under the current name: the last one among those
    // the child gets on top of the environment, else the environment's.
    std::optional<std::string> value;
    // There is no break, so the last match wins: stored pairs (N, "a") and (N, "b") give "b".
    for (size_t i = 0; i < storedCount; ++i)
      if (out[i].first == name) value = out[i].second;
    if (!value) value = lookupEnv(name);
    if (value) out.emplace_back(std::move(legacy), std::move(*value));
  }
  return out;
}

}  // namespace aw
