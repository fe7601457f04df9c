#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "domain/job.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

namespace aw {

// Each operation opens and closes its own connection to the database at
// `path`; "nothing matched" is `notFound(ErrJobNotFound)`.

// All jobs ordered by name (byte order); empty, never absent.
[[nodiscard]] Result<std::vector<JobConfig>> listJobs(StateDb& state);
// Calls `each` with every job ordered by name (byte order), stopping at its
// first error. Only what the job listings show is read: id, name, provider,
// domains, enabled, schedule and on-calendar; the other fields keep their defaults.
[[nodiscard]] Result<void> forEachListedJob(StateDb& state, const std::function<Result<void>(const JobConfig&)>& each);
// The job whose current name is `name`, else the job with `name` as an alias (no trimming).
[[nodiscard]] Result<JobConfig> getJob(StateDb& state, const std::string& name);
// The job with ID `id`.
[[nodiscard]] Result<JobConfig> getJobById(StateDb& state, int64_t id);
// Adds `job` under a new ID; its name may be neither a job name nor an alias,
// nor give the unit base of a stored job (`jobUnitBase`): "job <name> would
// share the units acmewright-<base> of job <other>".
[[nodiscard]] Result<void> insertJob(StateDb& state, const JobConfig& job);
// Replaces every field but id and name of the job whose current name is `job.name`.
[[nodiscard]] Result<void> updateJob(StateDb& state, const JobConfig& job);
// Renames job `id` to `newName`, keeping the former name as an alias; returns
// the job as stored. A new name that gives the unit base of another stored
// job is refused as `insertJob` refuses it.
[[nodiscard]] Result<JobConfig> renameJob(StateDb& state, int64_t id, const std::string& newName);
// Deletes the job found by name or alias `name`, with all its aliases.
[[nodiscard]] Result<void> deleteJob(StateDb& state, const std::string& name);
// Deletes every job and alias; IDs are not reused afterwards.
[[nodiscard]] Result<void> deleteAllJobs(StateDb& state);

// How an import treats a job whose name or alias is stored already.
enum class ImportMode {
  KeepExisting,  // leave the stored job alone and count it as skipped
  Overwrite,     // update the stored job with the imported definition
  Replace,       // like Overwrite, and every other stored job and every alias goes
};

// What an import did.
struct ImportCounts {
  int64_t imported = 0;  // inserted or updated
  int64_t skipped = 0;   // left alone
};

// Writes `jobs` (checked and normalised already), in their order, as one
// transaction: an import that fails or is killed part-way leaves the stored
// jobs as they were. A new job is refused as `insertJob` refuses it, against
// the jobs stored before it (under `Replace`, only the imported ones). Under `ImportMode::Replace` a job whose name is
// stored keeps its ID (and so its run history); the others are deleted.
[[nodiscard]] Result<ImportCounts> importJobs(StateDb& state, const std::vector<JobConfig>& jobs, ImportMode mode);

// The ID of the job named or aliased `name` (trimmed) on an open `db`; 0 when none.
[[nodiscard]] Result<int64_t> resolveJobId(const Database& db, const std::string& name);
// Links the runs and events recorded under `name` before any job had an ID
// (job_id 0) to the job `id`.
[[nodiscard]] Result<void> adoptRowsRecordedUnder(const Database& db, int64_t id, const std::string& name);
// Reads one `jobs` row selected with every job column, in the order the job lookups select them.
[[nodiscard]] Result<JobConfig> scanJob(const Scanner& row);
// The JSON texts of the domains, resolvers and extra arguments of `job`.
[[nodiscard]] Result<std::tuple<std::string, std::string, std::string>> marshalJobLists(const JobConfig& job);

}  // namespace aw
