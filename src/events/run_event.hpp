#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/timetext.hpp"
#include "domain/job_state.hpp"
#include "domain/spool_event.hpp"
#include "store/state_db.hpp"

namespace aw {

// Event types of a finished run.
inline constexpr const char* kEventJobSucceeded = "acmewright.job_succeeded";
inline constexpr const char* kEventJobRecovered = "acmewright.job_recovered";
inline constexpr const char* kEventJobFailed = "acmewright.job_failed";

// The pending event of the finished run `run`, stamped with the current time and this host's name.
[[nodiscard]] Result<SpoolEvent> newRunEvent(const JobState& run);

// The pending event of the finished run `run`, created at `createdAt` on the host `sourceInstance`.
[[nodiscard]] Result<SpoolEvent> newRunEventAt(const JobState& run, SysTime createdAt,
                                               const std::string& sourceInstance);

// Spools in `state` the event of the finished run `run` (see `newRunEvent`);
// an event already spooled for the run stays as it is.
[[nodiscard]] Result<void> enqueueRunEvent(StateDb& state, const JobState& run);

// `name` as the name part of an event ID: lower case, every code point outside
// [a-z0-9._-] replaced by "-", "-" and "." trimmed from both ends; "job" when nothing is left.
[[nodiscard]] std::string sanitizeEventName(std::string_view name);

// The operating system's host name, or "unknown" when it cannot be read or is blank.
[[nodiscard]] std::string hostname();

// `raw` when it is a usable host name (not absent, not blank), else "unknown".
[[nodiscard]] std::string hostnameOrUnknown(const std::optional<std::string>& raw);

}  // namespace aw
