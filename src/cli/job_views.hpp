#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "config/config.hpp"
#include "domain/job.hpp"
#include "domain/job_state.hpp"

namespace aw {

// One job as listed by `jobs list`, `jobs show` and `status`.
struct jobView {
  int64_t ID = 0;
  std::string Name;
  bool Enabled = true;
  std::string Provider;  // normalised
  std::string Schedule;  // `jobSchedule` of the job
  std::vector<std::string> Domains;  // normalised
  std::optional<JobState> LastRun;
};

// The JSON form of `view`: `id` left out when 0, `last_run` left out when absent.
[[nodiscard]] ojson jobViewToJSON(const jobView& view);
// The JSON array of `views`.
[[nodiscard]] ojson jobViewsToJSON(const std::vector<jobView>& views);

// The job's on-calendar expression trimmed when not blank, else its daily schedule trimmed.
[[nodiscard]] std::string jobSchedule(const JobConfig& job);

// Views of the jobs of `cfg` in their order, each with its latest run from
// the state database; with a non-blank `filter`, only the job stored under
// exactly that name ("job <filter> not found" when there is none).
[[nodiscard]] Result<std::vector<jobView>> buildJobViews(const std::string& filter, const appConfig& cfg);

// Prints the job table of `views` to `out`.
void printJobViews(std::ostream& out, const std::vector<jobView>& views);

}  // namespace aw
