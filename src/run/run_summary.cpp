/*
 * Builds the line from a fixed head, then appends the validity and the installed copies only where
 * the summary has them.
 */
#include "run/run_summary.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace aw {

std::string runSummaryLine(const RunSummary& summary, SysTime now) {
  std::string line = fmt::format("{}: {}; certificate {}, key {}", escapeControl(summary.job), summary.outcome,
                                 escapeControl(summary.certFile), escapeControl(summary.keyFile));
  const auto& c = summary.certificate;
  // A zero `notAfter` counts as unknown, not as 1970.
  if (c && c->error.empty() && c->notAfter != 0) {
    const SysTime notAfter{std::chrono::seconds(c->notAfter)};
    // Rounds down below zero too: 36 hours left give 1, an hour past expiry gives -1.
    const auto left = std::chrono::floor<std::chrono::days>(notAfter - now).count();
    line +=
        fmt::format(", valid until {} ({} {})", formatTime(notAfter), left, left == 1 || left == -1 ? "day" : "days");
  }
  if (!summary.installed.empty()) line += "; installed " + escapeControl(summary.installed);
  return line;
}

}  // namespace aw
