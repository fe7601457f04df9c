/*
 * Warns when a job's timer runs too rarely for the lifetime of its certificate. For each enabled
 * job, timerPeriodProblems takes the timer's period and the lifetime of the certificate under
 * lego_path, and skips the job when either is unknown. The helpers word the periods and pick the
 * schedule to suggest.
 */
#include "doctor/timer_check.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "domain/schedule.hpp"
#include "domain/schedule_interval.hpp"
#include "lego/leaf_certificate.hpp"
#include "lego/lego.hpp"

namespace aw {

namespace {

// "24h", "6h", "30m".
std::string stepText(std::chrono::minutes step) {
  // Whole hours are written as hours: 1440 minutes give "24h", 90 give "90m".
  if (step.count() % 60 == 0) return fmt::format("{}h", step.count() / 60);
  return fmt::format("{}m", step.count());
}

// The longest interval schedule step that is at most `limit`.
std::chrono::minutes longestStepWithin(std::chrono::seconds limit) {
  // The steps run from longest to shortest, so the first that fits is the longest: a limit of 5
  // hours gives 4. The hours all divide 24 and the minutes below all divide 60.
  for (int64_t hours : {24, 12, 8, 6, 4, 3, 2, 1})
    if (std::chrono::hours(hours) <= limit) return std::chrono::hours(hours);
  for (int64_t minutes : {30, 20, 15, 12, 10, 6, 5, 4, 3, 2})
    if (std::chrono::minutes(minutes) <= limit) return std::chrono::minutes(minutes);
  // Reached when the limit is under two minutes; one minute is the floor even for a shorter limit.
  return std::chrono::minutes(1);
}

}  // namespace

std::vector<std::string> timerPeriodProblems(const AppConfig& cfg, std::span<const JobConfig> jobs) {
  std::vector<std::string> out;
  for (const auto& job : jobs) {
    if (!job.isEnabled()) continue;
    const std::string name = trim(job.name);
    if (name.empty()) continue;
    auto calendar = resolveJobCalendar(job);
    if (!calendar) continue;
    auto period = calendarPeriod(*calendar);
    if (!period) continue;
    auto leaf = readLeafCertificate(legoCertificateFile(cfg.global.legoPath, name, ".crt"));
    if (!leaf || !*leaf || !(*leaf)->error.empty() || (*leaf)->lifetime().count() <= 0) continue;
    // A lifetime of 48 hours has a third of 16 hours, so a daily timer is reported and "every 12h"
    // suggested. A period equal to the third passes.
    const std::chrono::seconds third = (*leaf)->lifetime() / 3;
    if (*period <= third) continue;
    out.push_back(fmt::format(
        "job {}: its timer runs every {}, less often than a third of its certificate's lifetime ({} h): schedule it "
        "with --schedule \"every {}\"",
        quote(job.name), stepText(*period), third.count() / 3600, stepText(longestStepWithin(third))));
  }
  return out;
}

}  // namespace aw
