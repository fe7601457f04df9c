#include "run/credentials.hpp"

#include <cerrno>
#include <cstdlib>
#include <map>

#include "sys/env.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "domain/job_rules.hpp"
#include "domain/secret.hpp"
#include "store/errors.hpp"
#include "store/secrets.hpp"

namespace aw {

namespace {

// Sets `name` to `value`; the error names the variable, never the value.
Result<void> setVariable(const std::string& name, const std::string& value) {
  if (value.find('\0') != std::string::npos) return fail(sysError("setenv", name, EINVAL));
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return fail(sysError("setenv", name, errno));
  return {};
}

bool hasValue(const std::string& name) { return !getenv(name, "").empty(); }

}  // namespace

Result<void> loadCredentials(const AppConfig& cfg, StateDb& db) {
  std::set<std::string> providers;
  for (const auto& job : cfg.jobs) {
    auto p = normalizeProvider(job.provider);
    if (p) providers.insert(*p);
  }
  return loadSecretCredentials(providers, cfg, db);
}

Result<void> loadSecretCredentials(const std::set<std::string>& providers, const AppConfig& cfg, StateDb& db) {
  // provider -> secret name -> variable
  std::map<std::string, std::map<std::string, std::string>> catalogue;
  for (const auto& def : secretDefinitions()) catalogue[def.provider][def.name] = def.envVar;
  for (const auto& provider : providers) {
    auto entries = catalogue.find(provider);
    if (entries == catalogue.end()) continue;
    for (const auto& [name, variable] : entries->second) {
      if (lookupEnv(variable)) continue;
      auto secret = getSecret(db, cfg.global.secretKeyFile, provider, name);
      if (!secret) {
        if (secret.error().is(ErrSecretNotFound)) continue;
        return fail(std::move(secret).error());
      }
      std::string value = trim(*secret);
      if (!value.empty()) TRY(setVariable(variable, value));
    }
  }
  return {};
}

Result<void> checkProviderCredentials(Provider provider, const std::string& jobName) {
  if (provider == Provider::Godaddy && !(hasValue("GODADDY_API_KEY") && hasValue("GODADDY_API_SECRET")))
    return fail("job {}: missing GODADDY_API_KEY/GODADDY_API_SECRET", jobName);
  if (provider == Provider::LiquidWeb && !(hasValue("LWAPI_USERNAME") && hasValue("LWAPI_PASSWORD")))
    return fail("job {}: missing LWAPI_USERNAME/LWAPI_PASSWORD", jobName);
  return {};
}

}  // namespace aw
