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
// A job's certificate was revoked through acmewright.
inline constexpr const char* kEventJobRevoked = "acmewright.job_revoked";

// The job's certificate as it is on disk after a run.
struct RunCertificate {
  std::string sha256;  // hex of the leaf's DER
  SysTime notAfter{};  // the end of its validity; unset when it could not be read
};

// The pending event of the finished run `run`, stamped with the current time
// and this host's name; `certificate` is the job's certificate after the run, when there is one.
[[nodiscard]] Result<SpoolEvent> newRunEvent(const JobState& run,
                                             const std::optional<RunCertificate>& certificate = std::nullopt);

// The pending event of the finished run `run`, created at `createdAt` on the
// host `sourceInstance`. Its payload's `raw` carries the run's `outcome`
// ("failed" for a failed run, null when unknown) and, with `certificate`, its
// `sha256` and `not_after` (null when unknown).
[[nodiscard]] Result<SpoolEvent> newRunEventAt(const JobState& run, SysTime createdAt,
                                               const std::string& sourceInstance,
                                               const std::optional<RunCertificate>& certificate = std::nullopt);

// Spools in `state` the event of the finished run `run` with `certificate`
// (see `newRunEvent`); an event already spooled for the run stays as it is,
// and the call fails.
[[nodiscard]] Result<void> enqueueRunEvent(StateDb& state, const JobState& run,
                                           const std::optional<RunCertificate>& certificate = std::nullopt);

// `name` as the name part of an event ID: lower case, every code point outside
// [a-z0-9._-] replaced by "-", "-" and "." trimmed from both ends; "job" when nothing is left.
[[nodiscard]] std::string sanitizeEventName(std::string_view name);

}  // namespace aw
