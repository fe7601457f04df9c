#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/config.hpp"
#include "domain/provider.hpp"
#include "store/state_db.hpp"

namespace aw {

// Fills the unset provider variables of every job of `cfg` (enabled or not)
// from the secret store in `db`, opened with `cfg`'s secret_key_file.
[[nodiscard]] Result<void> loadCredentials(const AppConfig& cfg, StateDb& db);

// For each catalogue entry of the canonical `providers`, sets its variable from
// the store in `db` when the variable is entirely unset and a non-blank value
// is stored. The first store failure other than not found ends the call.
[[nodiscard]] Result<void> loadSecretCredentials(const std::set<std::string>& providers, const AppConfig& cfg,
                                                 StateDb& db);

// Fails when a variable that `provider` needs is blank or unset;
// `jobName` names the job in the message.
[[nodiscard]] Result<void> checkProviderCredentials(Provider provider, const std::string& jobName);

}  // namespace aw
