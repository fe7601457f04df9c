#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/job.hpp"
#include "domain/provider.hpp"
#include "lego/lego_dnshelp.hpp"
#include "store/state_db.hpp"
#include "sys/env.hpp"

namespace aw {

// Provider secrets read from the encrypted store: for each provider, the
// variables (trimmed, non-blank values) that its lego child gets in addition
// to the process environment. They never enter the process environment, so
// no other child (another provider's lego, dig, the post hook) sees them.
using StoredCredentials = std::map<Provider, EnvVars>;

// Where the lego of a job finds a provider variable.
enum class CredentialSource { Environment, EnvFile, SecretStore, Missing };
// "environment", "environment file", "secret store" or "missing".
[[nodiscard]] std::string_view credentialSourceName(CredentialSource s);

// One provider variable as a run hands it to lego.
struct ResolvedCredential {
  CredentialSource source = CredentialSource::Missing;
  std::string value;  // what lego gets on top of the environment (file or store); empty otherwise
};

// The stored secret of one variable, trimmed; nullopt when there is none or it
// is blank. A failure ends the resolution.
using StoredSecretLookup = std::function<Result<std::optional<std::string>>()>;

// Where `variable` comes from, in the one order every reader applies: the
// process environment when it holds a non-blank value; else the environment
// file's lines `envFile` when the environment leaves it unset or empty (the
// first non-empty line wins, as the file is merged); a variable that is then
// still set, even to a blank value, is missing; else `stored`, asked only for
// a variable entirely unset. Fails only as `stored` does.
[[nodiscard]] Result<ResolvedCredential> resolveCredential(const std::string& variable, const EnvVars& envFile,
                                                           const StoredSecretLookup& stored);

// The variables lego's help names for each lego DNS provider (rfc2136, cloudflare, ...) of a run's jobs.
using LegoProviderVariables = std::map<Provider, std::vector<LegoProviderVariable>>;

// Asks the lego of `legoBin` for the variables of the lego DNS provider of
// every one of `jobs` (enabled or not), once per provider, into `out`. A
// provider lego cannot describe is left out; the first such failure is
// returned after the others were asked.
[[nodiscard]] Result<void> askLegoProviderVariables(const std::string& legoBin, const std::vector<JobConfig>& jobs,
                                                    LegoProviderVariables& out);

// The names of every variable of `vars`, which the environment file gives
// only to the lego of the provider that names them.
[[nodiscard]] std::set<std::string> legoProviderVariableNames(const LegoProviderVariables& vars);

// Reads into `out` the variables of the providers of every one of `jobs`
// (enabled or not) that come from the environment file's `fileVars` or from
// the store in `db`, opened with the key in `secretKeyFile`, as
// `resolveCredential` finds them: the catalogue's variables, and for a lego
// DNS provider each variable `legoVars` holds for it, stored under (code,
// variable). The first store failure other than not found ends the reading;
// what was read before stays in `out`.
[[nodiscard]] Result<void> loadCredentials(const std::vector<JobConfig>& jobs, const EnvVars& fileVars,
                                           const std::string& secretKeyFile, StateDb& db, StoredCredentials& out,
                                           const LegoProviderVariables& legoVars = {});

// The variables of every provider's catalogue entries, which the environment
// file gives only to the lego of a provider that needs them.
[[nodiscard]] std::set<std::string> providerCredentialVariables();

// Fails when a variable that `provider` needs (its catalogue variables) is
// blank or unset both in the process environment and among its `stored`
// secrets; `jobName` names the job.
[[nodiscard]] Result<void> checkProviderCredentials(Provider provider, const std::string& jobName,
                                                    const StoredCredentials& stored = {});

// The stored variables of `provider` for its lego child (none for http).
[[nodiscard]] EnvVars credentialVars(Provider provider, const StoredCredentials& stored);

// What the lego child of a `provider` job gets on top of the process
// environment: its `stored` variables (see `credentialVars`), and for each credential variable that
// older lego releases read under another name (`legoLegacyCredentialVar`:
// Liquid Web before 4.15) that name with the same value, unless the process
// environment sets it (even to an empty value).
[[nodiscard]] EnvVars legoProviderEnv(Provider provider, const StoredCredentials& stored);

}  // namespace aw
