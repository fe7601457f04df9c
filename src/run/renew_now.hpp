#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "domain/job.hpp"
#include "store/state_db.hpp"

namespace aw {

// What the command asked of a run beyond its action.
struct RunFlags {
  bool force = false;  // `renew --force`: renew now whatever the threshold says
  // `revoke --replace`: the run replaces a certificate that is revoked right
  // after, so a new certificate is recorded as issued, not as renewed.
  bool replacing = false;
};

// Why a renewal happens now whatever the threshold says.
enum class RenewNowReason {
  Forced,   // the command asked for it (`renew --force`)
  Revoked,  // the certificate on disk was revoked
};

// The run log's word of `reason`: "forced" or "revoked".
[[nodiscard]] std::string_view renewNowReason(RenewNowReason reason);

// Whether `job`, whose certificate on disk has the leaf digest
// `currentSha256` (empty: none readable), is to be renewed now whatever its
// threshold says, and why; nullopt when the threshold decides. This is the
// one place where such a reason from outside the threshold enters a run's
// decision: every cause (the command's flag, a revocation recorded in
// `state`, a window the CA suggests) is asked here, in order.
[[nodiscard]] Result<std::optional<RenewNowReason>> renewNowReasonFor(StateDb& state, const RunFlags& flags,
                                                                      const JobConfig& job,
                                                                      const std::string& currentSha256);

}  // namespace aw
