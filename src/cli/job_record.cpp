/*
 * Turns a job into the text that commands print: a full record, a line for an added job and a line
 * for an updated one. One table of keys and text functions drives both the record and the update
 * line, so a field added there appears in both. Changes are therefore found by comparing displayed
 * text, not stored values.
 */
#include "cli/job_record.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/strings.hpp"
#include "base/table.hpp"
#include "domain/ca_options.hpp"
#include "domain/renew_policy.hpp"
#include "domain/schedule.hpp"

namespace aw {

namespace {

// Blank text counts as empty: `"  "` gives `-`, and `" a "` gives `a`.
std::string orDash(std::string_view text) { return trimView(text).empty() ? "-" : std::string(trimView(text)); }

// A list joined by ", "; "-" when absent or empty.
std::string listText(const TextList& list) {
  if (!list || list->empty()) return "-";
  return fmt::format("{}", fmt::join(*list, ", "));
}

// The lambdas capture nothing, which lets them convert to the plain function pointers of
// `JobRecordField` and the table be a constant.
constexpr JobRecordField kFields[] = {
    {"id", [](const JobConfig& j) { return std::to_string(j.id); }},
    {"name", [](const JobConfig& j) { return j.name; }},
    {"enabled", [](const JobConfig& j) { return std::string(j.isEnabled() ? "true" : "false"); }},
    {"provider", [](const JobConfig& j) { return std::string(providerName(j.provider)); }},
    {"domains", [](const JobConfig& j) { return listText(j.domains); }},
    {"email", [](const JobConfig& j) { return orDash(j.email); }},
    {"http_webroot", [](const JobConfig& j) { return orDash(j.httpWebroot); }},
    {"http_listen", [](const JobConfig& j) { return orDash(j.httpListen); }},
    {"tls_listen", [](const JobConfig& j) { return orDash(j.tlsListen); }},
    {"dns_resolvers", [](const JobConfig& j) { return listText(j.dnsResolvers); }},
    {"days", [](const JobConfig& j) { return j.days == 0 ? std::string("- (renew_days)") : std::to_string(j.days); }},
    {"renew_window",
     [](const JobConfig& j) {
       // An unset value is shown as a dash with the name of a setting in parentheses, so the
       // reader can tell it from a field that is simply empty.
       return j.renewWindow ? std::string(renewWindowName(*j.renewWindow)) : std::string("- (renew_window)");
     }},
    {"schedule", [](const JobConfig& j) { return orDash(j.schedule); }},
    {"on_calendar", [](const JobConfig& j) { return orDash(j.onCalendar); }},
    {"post_hook_on",
     [](const JobConfig& j) {
       return j.postHookOn ? std::string(postHookOnName(*j.postHookOn)) : std::string("- (post_hook_on)");
     }},
    {"verify", [](const JobConfig& j) { return listText(j.verify); }},
    {"extra_args", [](const JobConfig& j) { return listText(j.extraArgs); }},
    // The job's own hooks and the directories its service may write to.
    {"pre_hook", [](const JobConfig& j) { return orDash(j.preHook); }},
    {"post_hook",
     [](const JobConfig& j) { return trimView(j.postHook).empty() ? std::string("- (post_hook)") : j.postHook; }},
    {"unit_read_write_paths", [](const JobConfig& j) { return listText(j.unitReadWritePaths); }},
    // The installed copies of the certificate.
    {"installs", [](const JobConfig& j) { return listText(j.installs); }},
    {"install_owner", [](const JobConfig& j) { return orDash(j.installOwner); }},
    {"install_mode",
     [](const JobConfig& j) {
       // Trimming only decides whether the mode is blank; a mode that is set is printed as stored.
       return trimView(j.installMode).empty() ? std::string("- (0640 key, bundle; 0644 others)") : j.installMode;
     }},
    // The CA and lego's certificate options.
    {"server", [](const JobConfig& j) { return orDash(j.server); }},
    {"eab_kid", [](const JobConfig& j) { return orDash(j.eabKid); }},
    {"key_type",
     [](const JobConfig& j) { return j.keyType ? std::string(keyTypeName(*j.keyType)) : std::string("-"); }},
    {"profile", [](const JobConfig& j) { return orDash(j.profile); }},
    {"preferred_chain", [](const JobConfig& j) { return orDash(j.preferredChain); }},
    {"reuse_key", [](const JobConfig& j) { return std::string(j.reuseKey ? "true" : "false"); }},
    {"command_args", [](const JobConfig& j) { return listText(j.commandArgs); }},
};

// Builds text such as `run 42 (ACTION) failed at TIME: ERROR`, leaving out the parts that do not
// apply.
std::string lastRunText(const std::optional<JobState>& last) {
  if (!last) return "never";
  std::string text =
      fmt::format("run {} ({}) {}", last->runId, legoActionName(last->action), last->success ? "succeeded" : "failed");
  // A zero finish time means there is no moment to show, so the `at` part is dropped.
  if (!last->finishedAt.isZero()) text += " at " + formatZonedTimeSeconds(last->finishedAt);
  if (!last->success && !last->error.empty()) text += ": " + last->error;
  return text;
}

}  // namespace

// The span points at an array with static storage, so callers may keep it.
std::span<const JobRecordField> jobRecordFields() { return kFields; }

std::string jobAddedLine(const JobConfig& job) {
  // Escaping is applied to the finished line, which covers the name, domains and schedule in one
  // step.
  return escapeControl(fmt::format("added job {} (id {}): provider {}, domains {}, schedule {}", job.name, job.id,
                                   providerName(job.provider), listText(job.domains), orDash(jobSchedule(job))));
}

std::string jobUpdatedLine(const JobConfig& before, const JobConfig& after) {
  std::vector<std::string> changes;
  for (const auto& f : kFields) {
    std::string now = f.text(after);
    // A change that does not alter the text goes unreported: a list going from absent to empty
    // reads `-` both times.
    if (f.text(before) != now) changes.push_back(fmt::format("{} {}", f.key, now));
  }
  // Changes follow table order: disabling a job and setting its days to 30 gives `enabled false,
  // days 30`.
  std::string what = changes.empty() ? "nothing changed" : fmt::format("{}", fmt::join(changes, ", "));
  // The head uses the new name, so after a rename it appears here and again as a `name` change.
  return escapeControl(fmt::format("updated job {} (id {}): {}", after.name, after.id, what));
}

void printJobRecord(std::ostream& out, const JobConfig& job, const std::optional<JobState>& last) {
  TableWriter tw(out);
  for (const auto& f : kFields) tw.row({fmt::format("{}:", f.key), f.text(job)});
  tw.row({"last_run:", lastRunText(last)});
  tw.flush();
}

}  // namespace aw
