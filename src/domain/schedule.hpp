#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "domain/job.hpp"

namespace aw {

// When a job runs: either a systemd calendar expression (`onCalendar`), which
// wins when it is not blank, or a daily time HH:MM[:SS] (`schedule`).

// Whether `schedule` is a daily time HH:MM or HH:MM:SS, as written (not trimmed).
[[nodiscard]] bool isDailySchedule(std::string_view schedule);

// The job's on-calendar expression trimmed when not blank, else its daily schedule trimmed.
[[nodiscard]] std::string jobSchedule(const JobConfig& job);

// The OnCalendar= expression of `job`: its on-calendar text when that is not
// blank, else "*-*-* HH:MM:SS" from its daily schedule, or the expression of
// its interval schedule ("every 6h", schedule_interval.hpp) ("missing
// schedule", "invalid schedule \"...\"").
[[nodiscard]] Result<std::string> resolveJobCalendar(const JobConfig& job);

}  // namespace aw
