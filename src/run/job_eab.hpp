#pragma once

#include <string>

#include "base/error.hpp"
#include "domain/job.hpp"
#include "lego/lego_ca_options.hpp"
#include "lego/lego_family.hpp"
#include "store/state_db.hpp"

namespace aw {

// The secret store's provider word under which a job's EAB HMAC key is kept,
// named by the job: eab/<job name>.
inline constexpr std::string_view kEabSecretProvider = "eab";

// What lego of `family` gets for external account binding of `job`: nothing
// when the job has no EAB key ID; the EAB flag and the key ID when its
// account is already `registered` (lego binds an account only when it
// registers it, but refuses a CA that requires binding without the flag);
// else also the HMAC key of the secret eab/<job name> from the store in `db`
// with the key in `secretKeyFile`. Fails when that secret is missing or blank
// ("job %s: missing EAB HMAC key (acmewright secrets set eab %s)") or cannot be read.
[[nodiscard]] Result<LegoEab> jobEabForRun(StateDb& db, const std::string& secretKeyFile, LegoFamily family,
                                           const JobConfig& job, bool registered);

}  // namespace aw
