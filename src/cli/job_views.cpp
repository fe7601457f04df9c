#include "cli/job_views.hpp"

#include "base/strings.hpp"
#include "base/table.hpp"
#include "domain/job_rules.hpp"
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
  return o;
}

ojson jobViewsToJson(const std::vector<JobView>& views) {
  ojson a = ojson::array();
  for (const auto& v : views) a.push_back(jobViewToJson(v));
  return a;
}

std::string jobSchedule(const JobConfig& job) {
  std::string onCalendar = trim(job.onCalendar);
  return onCalendar.empty() ? trim(job.schedule) : onCalendar;
}

namespace {

Result<JobView> makeJobView(const JobConfig& job, std::optional<JobState> last) {
  auto provider = normalizeProvider(job.provider);
  if (!provider) return failWrap(std::move(provider).error(), "job {}", job.name);
  auto domains = normalizeDomains(job.domains.value_or(std::vector<std::string>{}));
  if (!domains) return failWrap(std::move(domains).error(), "job {}", job.name);
  return JobView{job.id,           job.name,           job.isEnabled(), std::move(*provider),
                 jobSchedule(job), std::move(*domains), std::move(last)};
}

}  // namespace

Result<std::vector<JobView>> buildJobViews(Session& session) {
  auto latest = readLatestJobStates(session.db);
  if (!latest) return failWrap(std::move(latest).error(), "read latest runs");
  std::vector<JobView> views;
  views.reserve(session.cfg.jobs.size());
  for (const auto& job : session.cfg.jobs) {
    std::optional<JobState> last;
    if (auto it = latest->find(job.id); it != latest->end()) last = std::move(it->second);
    TRY_ASSIGN(JobView view, makeJobView(job, std::move(last)));
    views.push_back(std::move(view));
  }
  return views;
}

Result<JobView> buildJobView(StateDb& db, const JobConfig& job) {
  auto last = readJobState(db, job.name);
  if (!last) return failWrap(std::move(last).error(), "job {} state", job.name);
  return makeJobView(job, std::move(*last));
}

namespace {

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

}  // namespace

void printJobViews(std::ostream& out, const std::vector<JobView>& views) {
  TableWriter tw(out);
  tw.write("ID\tNAME\tENABLED\tPROVIDER\tSCHEDULE\tLAST_STATUS\tLAST_FINISHED\tDOMAINS\n");
  for (const auto& v : views) {
    std::string schedule = trim(v.schedule).empty() ? "-" : v.schedule;
    std::string status = !v.lastRun ? "never-run" : v.lastRun->success ? "success" : "failed";
    std::string finished = v.lastRun ? formatZonedTimeSeconds(v.lastRun->finishedAt) : "-";
    tw.row({std::to_string(v.id), v.name, v.enabled ? "true" : "false", v.provider, schedule, status, finished,
            joined(v.domains, ",")});
  }
  tw.flush();
}

}  // namespace aw
