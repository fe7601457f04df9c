#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/job.hpp"
#include "domain/provider.hpp"
#include "store/state_db.hpp"
#include "sys/env.hpp"

namespace aw {

// Provider secrets read from the encrypted store: for each provider, the
// variables (trimmed, non-blank values) that its lego child gets in addition
// to the process environment. They never enter the process environment, so
// no other child (another provider's lego, dig, the post hook) sees them.
using StoredCredentials = std::map<Provider, EnvVars>;

// Reads into `out` the stored secrets of the providers of every one of `jobs`
// (enabled or not) from the store in `db`, opened with the key in
// `secretKeyFile`. A failure ends the reading; what was read before stays in `out`.
[[nodiscard]] Result<void> loadCredentials(const std::vector<JobConfig>& jobs, const std::string& secretKeyFile,
                                           StateDb& db, StoredCredentials& out);

// For each catalogue entry of the canonical `providers` whose variable is
// entirely unset in the process environment and not yet in `out`, puts the stored value, trimmed,
// into `out` when it is not blank; the store in `db` is read with the key in
// `secretKeyFile`. The first store failure other than not found ends the call.
[[nodiscard]] Result<void> loadSecretCredentials(const std::set<std::string>& providers,
                                                 const std::string& secretKeyFile, StateDb& db,
                                                 StoredCredentials& out);

// The variables of every provider's catalogue entries, which the environment
// file gives only to the lego of a provider that needs them.
[[nodiscard]] std::set<std::string> providerCredentialVariables();

// Puts each of `fileVars` (what the environment file gives to variables of
// `providerCredentialVariables`, kept out of the process environment) among
// the credentials in `out` of every provider that needs it. Call it before
// `loadCredentials`: like a variable of the environment, it takes the place
// of the stored secret of that variable.
void addEnvFileCredentials(const EnvVars& fileVars, StoredCredentials& out);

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
