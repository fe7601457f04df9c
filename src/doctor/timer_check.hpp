#pragma once

#include <span>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "domain/job.hpp"

namespace aw {

// The warnings about the enabled `jobs` under `cfg` whose timer runs less
// often than a third of the lifetime of their current certificate under
// lego_path: a short-lived certificate would be renewed late, or expire,
// between two runs. Only a timer whose step is known (a daily time, an
// interval schedule, or those forms written as a calendar expression) is judged.
[[nodiscard]] std::vector<std::string> timerPeriodProblems(const AppConfig& cfg, std::span<const JobConfig> jobs);

}  // namespace aw
