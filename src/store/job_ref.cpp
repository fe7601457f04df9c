/*
 * Turns the text a user gave for a job into the stored job, by ID and then by name, and words a
 * failure in the style the caller picks.
 */
#include "store/job_ref.hpp"

#include "base/strings.hpp"
#include "store/errors.hpp"
#include "store/jobs.hpp"

namespace aw {

Result<JobConfig> resolveJobRef(StateDb& db, const std::string& ref) {
  std::string trimmed = trim(ref);
  if (auto id = parseInt64(trimmed); id && *id > 0) {
    auto job = getJobById(db, *id);
    // Only not found falls through: with no job 42, "42" is tried as a name next, while a database
    // error ends the search here.
    if (job || !job.error().is(ErrJobNotFound)) return job;
  }
  return getJob(db, trimmed);
}

std::string jobNotFoundText(std::string_view ref, JobRefTexts texts) {
  return fmt::format("job {} not found", texts == JobRefTexts::Removal ? hexEscapeControl(ref) : escapeControl(ref));
}

Result<JobConfig> resolveJobRefForCommand(StateDb& db, const std::string& ref, JobRefTexts texts) {
  auto job = resolveJobRef(db, ref);
  if (job) return job;
  if (job.error().is(ErrJobNotFound)) return fail(jobNotFoundText(ref, texts));
  if (texts != JobRefTexts::Lookup) return job;
  return failWrap(std::move(job).error(), "resolve job {}", escapeControl(ref));
}

}  // namespace aw
