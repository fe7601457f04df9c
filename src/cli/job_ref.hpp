#pragma once

#include <string>

#include "base/error.hpp"
#include "domain/job.hpp"
#include "store/state_db.hpp"

namespace aw {

// The job that the command-line reference `ref` names in the database at
// `db`: a positive decimal number is tried as an ID first, then the trimmed
// text as a name or alias. Nothing matched is the store's `ErrJobNotFound`.
[[nodiscard]] Result<JobConfig> resolveJobRef(StateDb& db, const std::string& ref);

// `resolveJobRef` with the messages a command prints: "job <ref> not found",
// or "resolve job <ref>: ..." for any other failure.
[[nodiscard]] Result<JobConfig> resolveJobRefForCommand(StateDb& db, const std::string& ref);

}  // namespace aw
