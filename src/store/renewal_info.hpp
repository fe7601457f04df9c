#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "base/error.hpp"
#include "domain/renewal_info.hpp"
#include "store/state_db.hpp"

namespace aw {

// The CA's renewal information of each job's certificate (`renewal_info`, one row per job).

// Every job's record, by job ID; empty when there is no database file (which is not created).
[[nodiscard]] Result<std::map<int64_t, RenewalInfoRecord>> readRenewalInfos(StateDb& state);

// The record of job `jobId`; nullopt when it has none or there is no database file.
[[nodiscard]] Result<std::optional<RenewalInfoRecord>> readRenewalInfo(StateDb& state, int64_t jobId);

// Stores `record` as its job's record, in place of the one before.
[[nodiscard]] Result<void> saveRenewalInfo(StateDb& state, const RenewalInfoRecord& record);

}  // namespace aw
