#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace aw {

// The services whose journal the log viewer shows for the job named `job`:
// every generated service ("acmewright-*.service") when `job` is blank, else
// the services of its units in `unitsDir` (`findJobUnits`). Fails with
// "read journal: job <job> has no units: acmewright-<base>.service runs
// another job" when the only units its name gives belong to another job.
[[nodiscard]] Result<std::vector<std::string>> journalUnits(const std::string& unitsDir, const std::string& job);

// The arguments of journalctl for the last `count` entries (200 when 0 or
// less) of the services `units`, with the `since` and `until` filters when
// they are not blank.
[[nodiscard]] std::vector<std::string> journalArgs(int64_t count, const std::vector<std::string>& units,
                                                   const std::string& since, const std::string& until);

// What journalctl prints for `journalArgs`, standard output and error together.
[[nodiscard]] Result<std::string> readJournalLogs(int64_t count, const std::vector<std::string>& units,
                                                  const std::string& since, const std::string& until);

}  // namespace aw
