#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "domain/deployment.hpp"
#include "store/state_db.hpp"

namespace aw {

// The deployment records of job `jobId` (`jobs.deployed_sha256` and
// `jobs.served_sha256`); empty ones for a job that is not stored.
[[nodiscard]] Result<JobDeployment> readJobDeployment(StateDb& state, int64_t jobId);

// Records `leaf` as the leaf the post hook of job `jobId` last succeeded for
// (kDeploymentUnfinished: it failed).
[[nodiscard]] Result<void> recordDeployedLeaf(StateDb& state, int64_t jobId, std::string_view leaf);

// Records `leaf` as the leaf the endpoints of job `jobId` were last proved to
// serve (kDeploymentUnfinished: they served another).
[[nodiscard]] Result<void> recordServedLeaf(StateDb& state, int64_t jobId, std::string_view leaf);

// What was last installed of job `jobId`'s certificate
// (`jobs.installed_sha256`; empty: nothing, or a failed install).
[[nodiscard]] Result<std::string> readInstalledRecord(StateDb& state, int64_t jobId);

// Records `record` as what was last installed of job `jobId`'s certificate.
[[nodiscard]] Result<void> recordInstalled(StateDb& state, int64_t jobId, std::string_view record);

}  // namespace aw
