/*
 * Settles which of a job's two schedule settings counts and turns it into a systemd calendar
 * expression.
 */
#include "domain/schedule.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "domain/job_rules.hpp"
#include "domain/schedule_interval.hpp"

namespace aw {

bool isDailySchedule(std::string_view schedule) { return fullMatch(schedule, jobPatterns().dailySchedule); }

std::string jobSchedule(const JobConfig& job) {
  std::string onCalendar = trim(job.onCalendar);
  return onCalendar.empty() ? trim(job.schedule) : onCalendar;
}

Result<std::string> resolveJobCalendar(const JobConfig& job) {
  std::string schedule = jobSchedule(job);
  // On-calendar text is passed on trimmed but not checked here.
  if (!trimView(job.onCalendar).empty()) return schedule;
  if (schedule.empty()) return fail("missing schedule");
  // Tested before the daily pattern, so a bad interval such as "every 5h" gets the message that
  // explains intervals.
  if (looksLikeIntervalSchedule(schedule)) {
    TRY_ASSIGN(std::chrono::minutes every, parseIntervalSchedule(schedule));
    return intervalCalendar(every);
  }
  if (!isDailySchedule(schedule)) return fail("invalid schedule {}", quote(schedule));
  // systemd reads "03:15" as 03:15:00 too; the seconds make the expression read the same everywhere.
  if (std::count(schedule.begin(), schedule.end(), ':') == 1) schedule += ":00";
  // "03:15" has become "03:15:00" by now and gives "*-*-* 03:15:00".
  return fmt::format("*-*-* {}", schedule);
}

}  // namespace aw
