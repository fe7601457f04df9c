#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/timetext.hpp"
#include "domain/job.hpp"
#include "domain/provider.hpp"
#include "domain/renew_policy.hpp"

namespace aw {

// A point in time together with the UTC offset it was written in, so that a
// time read from the database prints in the zone of its stored text.
struct ZonedTime {
  SysTime utc{};
  int offsetMinutes = 0;  // east of UTC; 0 prints as Z

  // Whether this is the unset time.
  [[nodiscard]] bool isZero() const { return utc == SysTime{}; }
  bool operator==(const ZonedTime&) const = default;
};

// `t` as a time in UTC.
[[nodiscard]] inline ZonedTime utcTime(SysTime t) { return ZonedTime{t, 0}; }

// `t` as RFC 3339 in its own zone with up to nine fractional digits (trailing zeros dropped).
[[nodiscard]] std::string formatZonedTime(const ZonedTime& t);
// `t` as RFC 3339 in its own zone with whole seconds (the fraction cut off).
[[nodiscard]] std::string formatZonedTimeSeconds(const ZonedTime& t);
// Parses the RFC 3339 text `s` (fraction optional, zone Z or ±hh:mm), keeping its zone; a stored time
// outside the range reads as the range's end in UTC.
[[nodiscard]] Result<ZonedTime> parseZonedTime(std::string_view s);

// One run of a job. A reserved run (in progress, or whose process died) has
// `FinishedAt` equal to `StartedAt`, no duration, no success and the error
// "run in progress".
struct JobState {
  int64_t runId = 0;
  int64_t jobId = 0;
  std::string jobName;
  LegoAction action = LegoAction::Run;
  Provider provider = Provider::Godaddy;
  TextList domains;
  ZonedTime startedAt;
  ZonedTime finishedAt;
  int64_t durationSeconds = 0;
  bool success = false;
  std::string error;
  std::optional<RunOutcomeKind> outcome;  // nullopt in progress and for runs recorded before outcomes were

  bool operator==(const JobState&) const = default;
};

// The JSON form of `run`: twelve keys in field order; `run_id`, `job_id` and
// `error` left out when 0 or empty, `domains` null when absent, `outcome`
// null when unknown.
[[nodiscard]] ojson jobStateToJson(const JobState& run);

}  // namespace aw
