/*
 * Works out lego's external account binding options for a job, reading the HMAC key from the
 * secret store only while the account is still unregistered.
 */
#include "run/job_eab.hpp"

#include "base/strings.hpp"
#include "store/errors.hpp"
#include "store/secrets.hpp"

namespace aw {

Result<LegoEab> jobEabForRun(StateDb& db, const std::string& secretKeyFile, LegoFamily family, const JobConfig& job,
                             bool registered) {
  if (trimView(job.eabKid).empty()) return LegoEab{};
  if (registered) return legoEab(family, trim(job.eabKid), "");
  auto secret = getSecret(db, secretKeyFile, std::string(kEabSecretProvider), job.name);
  // A secret that is not found passes on to the empty check, so a missing and a blank key give the
  // same message.
  if (!secret && !secret.error().is(ErrSecretNotFound))
    return failWrap(std::move(secret).error(), "job {}: EAB HMAC key", job.name);
  std::string hmac = secret ? trim(*secret) : std::string();
  if (hmac.empty()) return fail("job {}: missing EAB HMAC key (acmewright secrets set eab {})", job.name, job.name);
  return legoEab(family, trim(job.eabKid), hmac);
}

}  // namespace aw
