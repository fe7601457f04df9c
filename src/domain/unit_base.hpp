#pragma once

#include <string>
#include <string_view>

namespace aw {

// The unit base name of the job name `name`: lower case, each character
// outside a-z, 0-9, '.', '_', '-' replaced by '-', leading and trailing '-'
// and '.' removed; "job" when nothing is left. Never empty.
[[nodiscard]] std::string sanitizeUnitName(std::string_view name);

// The unit base of the event delivery units, acmewright-events-flush.service
// and .timer; no job's units take it.
inline constexpr std::string_view kEventsFlushUnitBase = "events-flush";

// The unit base of the certificate check units, acmewright-check.service
// and .timer; no job's units take it.
inline constexpr std::string_view kCheckUnitBase = "check";

// The unit base of the job named `jobName` where no generation numbers it
// (removal, rename, the refusal of a name two jobs would share):
// `sanitizeUnitName`, except that a job whose name gives the base of the
// event delivery units or of the check units gets that base with "-2", the
// base a generation gives the first such job.
[[nodiscard]] std::string jobUnitBase(std::string_view jobName);

}  // namespace aw
