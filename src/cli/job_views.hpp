#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "cli/session.hpp"
#include "domain/job.hpp"
#include "domain/job_state.hpp"
#include "domain/renewal_info.hpp"

namespace aw {

// One job as listed by `jobs list`, `jobs show` and `status`.
struct JobView {
  int64_t id = 0;
  std::string name;
  bool enabled = true;
  std::string provider;              // normalised
  std::string schedule;              // `jobSchedule` of the job
  std::vector<std::string> domains;  // normalised
  std::optional<JobState> lastRun;

  // The CA's renewal information of the job's certificate; absent when none was asked for.
  std::optional<RenewalInfoRecord> renewalInfo;
};

// The JSON form of `view`: `id` left out when 0, `last_run` and
// `renewal_window` (see `renewalInfoToJson`) left out when absent.
[[nodiscard]] ojson jobViewToJson(const JobView& view);

// Prints the JSON array of the views of the stored jobs ordered by name, each
// with its latest run (the latest runs of all jobs are read in one query);
// nothing is printed when a job cannot be read.
[[nodiscard]] Result<void> writeJobViewsJson(std::ostream& out, StateDb& db);

// The view of the stored `job` with its latest run from `db`.
[[nodiscard]] Result<JobView> buildJobView(StateDb& db, const JobConfig& job);

// Prints the job table of `views` to `out`.
void printJobViews(std::ostream& out, const std::vector<JobView>& views);
// Prints the job table of every stored job to `out`, reading one job at a
// time and only what the table shows.
[[nodiscard]] Result<void> printJobTable(std::ostream& out, StateDb& db);

// Prints every stored job to `out`: `writeJobViewsJson` when `asJson`, else `printJobTable`.
[[nodiscard]] Result<void> printStoredJobs(std::ostream& out, StateDb& db, bool asJson);

}  // namespace aw
