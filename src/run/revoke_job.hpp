#pragma once

#include <string>

#include "base/error.hpp"
#include "domain/job.hpp"
#include "domain/revocation.hpp"
#include "run/runner.hpp"

namespace aw {

// What `revoke` was asked to do.
struct RevokeRequest {
  RevocationReason reason = RevocationReason::Unspecified;
  bool replace = false;  // issue a new certificate first, then revoke the old one
};

// Revokes the current certificate of `job` with lego 4 (`legoRevokeArgs`),
// the certificate staying on disk: with `request.replace` a forced run
// first obtains, deploys and verifies a new one (recorded as issued) and the
// old one is revoked from a `RevokeStaging` directory; a failed replacement
// revokes nothing. The revocation is recorded as a run (action revoke,
// outcome revoked, or failed) with its event, and the certificate as
// revoked, which makes `check` CRITICAL and the next run issue anew while it
// is the job's current one. Returns the line the command prints.
[[nodiscard]] Result<std::string> revokeJob(Runner& r, const JobConfig& job, const RevokeRequest& request);

}  // namespace aw
