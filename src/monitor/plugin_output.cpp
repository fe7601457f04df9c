/*
 * Formats a check report as the text a monitoring plugin prints: a status line with counts and
 * performance data, then a line for each job in trouble. Job names and reasons pass through
 * `pluginText`, so that none of them can start a new line or a second data section.
 */
#include "monitor/plugin_output.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace aw {

namespace {

// `text` on one line without '|'.
std::string pluginText(std::string_view text) {
  std::string out = escapeControl(text);
  std::replace(out.begin(), out.end(), '|', '/');
  return out;
}

std::string summary(const CheckReport& report) {
  if (report.jobs.empty()) return "no enabled jobs";
  size_t counts[4] = {};
  // The enum values Ok to Unknown, 0 to 3, serve as the index; a fifth state would need a larger
  // array.
  for (const auto& j : report.jobs) ++counts[static_cast<int>(j.judgement.state)];
  std::string out = fmt::format("{} {}:", report.jobs.size(), report.jobs.size() == 1 ? "job" : "jobs");
  std::string_view sep = " ";
  // Worst first, which is not the enum order: "3 jobs: 1 critical, 2 ok".
  for (auto s : {CheckState::Critical, CheckState::Unknown, CheckState::Warning, CheckState::Ok}) {
    if (counts[static_cast<int>(s)] == 0) continue;
    out += fmt::format("{}{} {}", sep, counts[static_cast<int>(s)], toLower(checkStateName(s)));
    sep = ", ";
  }
  return out;
}

std::string perfdata(const JobCertificateStatus& j) {
  const auto& d = j.judgement;
  if (!d.daysLeft || !d.lifetimeDays) return perfdataLabel(j.job) + "=U";
  // The limits are a third and a sixth of the lifetime: 25 days left of 90 give
  // 25.00;30.00;15.00;0;90.00 after the label.
  return fmt::format("{}={:.2f};{:.2f};{:.2f};0;{:.2f}", perfdataLabel(j.job), *d.daysLeft, *d.lifetimeDays / 3,
                     *d.lifetimeDays / 6, *d.lifetimeDays);
}

}  // namespace

std::string perfdataLabel(std::string_view label) {
  std::string out = "'";
  for (char c : label) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string pluginOutput(const CheckReport& report) {
  std::string out = fmt::format("ACMEWRIGHT {} - {}", checkStateName(report.state), summary(report));
  if (!report.jobs.empty()) {
    out += " |";
    for (const auto& j : report.jobs) out += " " + pluginText(perfdata(j));
  }
  out += "\n";
  for (const auto& j : report.jobs) {
    if (j.judgement.state == CheckState::Ok) continue;
    out += fmt::format("{}: {}: {}\n", checkStateName(j.judgement.state), pluginText(j.job),
                       pluginText(j.judgement.reason));
  }
  return out;
}

}  // namespace aw
