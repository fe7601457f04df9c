#pragma once

#include <string>

#include "base/error.hpp"
#include "domain/job.hpp"
#include "lego/lego_family.hpp"
#include "run/runner.hpp"

namespace aw {

// What `renew --dry-run` / `issue --dry-run` was asked.
struct DryRunRequest {
  std::string stagingServer;  // --staging-server; empty: the staging_server setting
};

// Obtains a certificate for `job` as its run would (its provider, its
// credentials, its domains) from the staging server, in a temporary lego
// directory outside lego_path that is removed afterwards: nothing under
// lego_path changes, and no post hook, run row or event follows. A job whose
// extra arguments name --server is refused without `request.stagingServer`.
// Returns the line the command prints; a failure carries lego's reason.
[[nodiscard]] Result<std::string> dryRunJob(Runner& r, const JobConfig& job, LegoFamily family,
                                            const DryRunRequest& request);

}  // namespace aw
