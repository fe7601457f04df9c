/*
 * Combines stored jobs with their latest runs and renewal information, and prints them as JSON or
 * as a table. Whole listings load the latest runs up front, then walk the jobs and look each one
 * up by ID, while `buildJobView` reads the data of a single job. Output is flushed or written only
 * after the walk has succeeded.
 */
#include "cli/job_views.hpp"

#include "base/strings.hpp"
#include "base/table.hpp"
#include "cli/renewal_info_view.hpp"
#include "domain/job_rules.hpp"
#include "domain/schedule.hpp"
#include "store/jobs.hpp"
#include "store/renewal_info.hpp"
#include "store/runs.hpp"

namespace aw {

ojson jobViewToJson(const JobView& view) {
  ojson o = ojson::object();
  if (view.id != 0) o["id"] = view.id;
  o["name"] = view.name;
  o["enabled"] = view.enabled;
  o["provider"] = view.provider;
  o["schedule"] = view.schedule;
  o["domains"] = view.domains;
  if (view.lastRun) o["last_run"] = jobStateToJson(*view.lastRun);
  if (view.renewalInfo)
    o["renewal_window"] = renewalInfoToJson(*view.renewalInfo, SysTime(std::chrono::system_clock::now()));
  return o;
}

namespace {

Result<JobView> makeJobView(const JobConfig& job, std::optional<JobState> last) {
  // A job without a domain list is treated as having an empty one.
  auto domains = normalizeDomains(job.domains.value_or(std::vector<std::string>{}));
  if (!domains) return failWrap(std::move(domains).error(), "job {}", job.name);
  // The values are matched to `JobView` members by position, so reordering that struct needs the
  // same change here. `renewalInfo` is left absent for the caller to fill in.
  return JobView{job.id,           job.name,
                 job.isEnabled(),  std::string(providerName(job.provider)),
                 jobSchedule(job), std::move(*domains),
                 std::move(last)};
}

// The latest runs of all jobs are read in one query, whose failure cannot say
// whose run it could not read; the jobs are then read one at a time so that
// the error names the first one, as a listing of single reads would.
Error latestRunsError(StateDb& db, Error bulk) {
  auto walk = forEachListedJob(db, [&](const JobConfig& job) -> Result<void> {
    auto last = readJobState(db, job.name);
    if (!last) return failWrap(std::move(last).error(), "job {} state", job.name);
    return {};
  });
  if (!walk) return std::move(walk).error();
  // Reached when the single reads all succeed, for example after a passing failure; the original
  // error is then reported.
  return wrap("read latest runs", std::move(bulk));
}

}  // namespace

Result<void> writeJobViewsJson(std::ostream& out, StateDb& db) {
  auto latest = readLatestJobStates(db);
  if (!latest) return fail(latestRunsError(db, std::move(latest).error()));
  TRY_ASSIGN(auto renewalInfos, readRenewalInfos(db));
  JsonArrayText views;
  TRY(forEachListedJob(db, [&](const JobConfig& job) -> Result<void> {
    std::optional<JobState> last;
    if (auto it = latest->find(job.id); it != latest->end()) {
      last = std::move(it->second);
      // The state has been moved out, so its entry is removed and the map shrinks as the output
      // grows.
      latest->erase(it);
    }
    TRY_ASSIGN(JobView view, makeJobView(job, std::move(last)));
    if (auto it = renewalInfos.find(job.id); it != renewalInfos.end()) view.renewalInfo = std::move(it->second);
    views.add(jobViewToJson(view));
    return {};
  }));
  views.writeTo(out);
  return {};
}

Result<JobView> buildJobView(StateDb& db, const JobConfig& job) {
  // The run is looked up by job name, the renewal information below by job ID.
  auto last = readJobState(db, job.name);
  if (!last) return failWrap(std::move(last).error(), "job {} state", job.name);
  TRY_ASSIGN(JobView view, makeJobView(job, std::move(*last)));
  TRY_ASSIGN(view.renewalInfo, readRenewalInfo(db, job.id));
  return view;
}

namespace {

constexpr std::string_view kJobTableHeader =
    "ID\tNAME\tENABLED\tPROVIDER\tSCHEDULE\tLAST_STATUS\tLAST_FINISHED\tDOMAINS\n";

// A null `last` means the job has no run and shows `never-run` with a dash for the time.
void addJobRow(TableWriter& tw, const JobView& v, const RunOutcome* last) {
  std::string domains;
  for (const auto& d : v.domains) {
    // Compares addresses, not text, to find the first element, so a repeated domain would still
    // get its comma.
    if (&d != &v.domains.front()) domains += ',';
    domains += d;
  }
  std::string_view status = !last ? "never-run" : last->success ? "success" : "failed";
  tw.row({std::to_string(v.id), v.name, v.enabled ? "true" : "false", v.provider,
          trim(v.schedule).empty() ? std::string_view("-") : std::string_view(v.schedule), status,
          last ? formatZonedTimeSeconds(last->finishedAt) : "-", domains});
}

}  // namespace

void printJobViews(std::ostream& out, const std::vector<JobView>& views) {
  TableWriter tw(out);
  tw.write(kJobTableHeader);
  for (const auto& v : views) {
    // Declared inside the loop so that a job without a run cannot inherit the previous job's
    // outcome.
    std::optional<RunOutcome> last;
    if (v.lastRun) last = RunOutcome{v.id, v.lastRun->success, v.lastRun->finishedAt};
    addJobRow(tw, v, last ? &*last : nullptr);
  }
  tw.flush();
}

Result<void> printJobTable(std::ostream& out, StateDb& db) {
  auto latest = readLatestRunOutcomes(db);
  if (!latest) return fail(latestRunsError(db, std::move(latest).error()));
  TableWriter tw(out);
  tw.write(kJobTableHeader);
  TRY(forEachListedJob(db, [&](const JobConfig& job) -> Result<void> {
    // The view carries no run here; the outcome goes to `addJobRow` separately, so full run states
    // are never loaded for the table.
    TRY_ASSIGN(JobView view, makeJobView(job, std::nullopt));
    addJobRow(tw, view, findRunOutcome(*latest, job.id));
    return {};
  }));
  tw.flush();
  return {};
}

Result<void> printStoredJobs(std::ostream& out, StateDb& db, bool asJson) {
  return asJson ? writeJobViewsJson(out, db) : printJobTable(out, db);
}

}  // namespace aw
