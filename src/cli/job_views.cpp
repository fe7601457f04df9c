#include "cli/job_views.hpp"

#include "base/strings.hpp"
#include "base/table.hpp"
#include "domain/job_rules.hpp"
#include "store/runs.hpp"

namespace aw {

ojson jobViewToJSON(const jobView& view) {
  ojson o = ojson::object();
  if (view.ID != 0) o["id"] = view.ID;
  o["name"] = view.Name;
  o["enabled"] = view.Enabled;
  o["provider"] = view.Provider;
  o["schedule"] = view.Schedule;
  o["domains"] = view.Domains;
  if (view.LastRun) o["last_run"] = jobStateToJSON(*view.LastRun);
  return o;
}

ojson jobViewsToJSON(const std::vector<jobView>& views) {
  ojson a = ojson::array();
  for (const auto& v : views) a.push_back(jobViewToJSON(v));
  return a;
}

std::string jobSchedule(const JobConfig& job) {
  std::string onCalendar = trim(job.OnCalendar);
  return onCalendar.empty() ? trim(job.Schedule) : onCalendar;
}

Result<std::vector<jobView>> buildJobViews(const std::string& filter, const appConfig& cfg) {
  std::string name = trim(filter);
  std::vector<jobView> views;
  for (const auto& job : cfg.Jobs) {
    if (!name.empty() && job.Name != name) continue;
    auto provider = normalizeProvider(job.Provider);
    if (!provider) return failWrap(std::move(provider).error(), "job {}", job.Name);
    auto domains = normalizeDomains(job.Domains.value_or(std::vector<std::string>{}));
    if (!domains) return failWrap(std::move(domains).error(), "job {}", job.Name);
    auto last = ReadJobState(cfg.Global.StateDB, job.Name);
    if (!last) return failWrap(std::move(last).error(), "job {} state", job.Name);
    views.push_back(jobView{job.ID, job.Name, job.isEnabled(), std::move(*provider), jobSchedule(job),
                            std::move(*domains), std::move(*last)});
  }
  if (!name.empty() && views.empty()) return fail("job {} not found", name);
  return views;
}

namespace {

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

}  // namespace

void printJobViews(std::ostream& out, const std::vector<jobView>& views) {
  TableWriter tw(out);
  tw.write("ID\tNAME\tENABLED\tPROVIDER\tSCHEDULE\tLAST_STATUS\tLAST_FINISHED\tDOMAINS\n");
  for (const auto& v : views) {
    std::string schedule = trim(v.Schedule).empty() ? "-" : v.Schedule;
    std::string status = !v.LastRun ? "never-run" : v.LastRun->Success ? "success" : "failed";
    std::string finished = v.LastRun ? formatZonedTimeSeconds(v.LastRun->FinishedAt) : "-";
    tw.row({std::to_string(v.ID), v.Name, v.Enabled ? "true" : "false", v.Provider, schedule, status, finished,
            joined(v.Domains, ",")});
  }
  tw.flush();
}

}  // namespace aw
