#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "domain/job.hpp"
#include "store/state_db.hpp"

namespace aw {

// The job that the command-line reference `ref` names in the database at
// `db`: a positive decimal number is tried as an ID first, then the trimmed
// text as a name or alias. Nothing matched is the store's `ErrJobNotFound`.
[[nodiscard]] Result<JobConfig> resolveJobRef(StateDb& db, const std::string& ref);

// How a command words the failure of a job lookup. The commands have always
// said it in three ways, and scripts may read the texts, so each keeps its own.
enum class JobRefTexts {
  // "job <ref> not found", the reference escaped as error lines are; any
  // other failure as "resolve job <ref>: ..." (status, history, renew, issue).
  Lookup,
  // The same "not found"; any other failure as the store gave it (jobs show, jobs update).
  Edit,
  // "job <ref> not found" with every control character of the reference as
  // \xNN; any other failure as the store gave it (jobs delete, jobs rename).
  Removal,
};

// "job <ref> not found" with `ref` escaped as `texts` says.
[[nodiscard]] std::string jobNotFoundText(std::string_view ref, JobRefTexts texts);

// `resolveJobRef` with the failure worded as `texts` says.
[[nodiscard]] Result<JobConfig> resolveJobRefForCommand(StateDb& db, const std::string& ref,
                                                        JobRefTexts texts = JobRefTexts::Lookup);

}  // namespace aw
