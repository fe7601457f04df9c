/*
 * Picks the reason, if there is one, for renewing regardless of the threshold, and its word for
 * the log.
 */
#include "run/renew_now.hpp"

#include "store/revocations.hpp"

namespace aw {

std::string_view renewNowReason(RenewNowReason reason) {
  switch (reason) {
    case RenewNowReason::Forced: return "forced";
    case RenewNowReason::Revoked: return "revoked";
  }
  return "forced";
}

Result<std::optional<RenewNowReason>> renewNowReasonFor(StateDb& state, const RunFlags& flags, const JobConfig& job,
                                                        const std::string& currentSha256) {
  // Tested first, so a forced run does not query the revocations and reports "forced" even for a
  // revoked certificate.
  if (flags.force) return RenewNowReason::Forced;
  TRY_ASSIGN(bool revoked, isRevokedCertificate(state, job.id, currentSha256));
  if (revoked) return RenewNowReason::Revoked;
  return std::nullopt;
}

}  // namespace aw
