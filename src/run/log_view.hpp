#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"

namespace aw {

// The flag values of the log viewer.
struct LogViewOptions {
  int64_t lines = 200;  // lines to show; 0 or less means 200
  std::string path;     // log file override
  std::string source;   // "file" (or empty) or "journal"
  std::string job;      // journal: the job whose service to show
  std::string since;    // journal: start time filter
  std::string until;    // journal: end time filter
};

// The end of the run log chosen by `o`: the log file (`o.path` or the
// configured one) or the journal of the generated services.
[[nodiscard]] Result<std::string> readLogs(const AppConfig& cfg, const LogViewOptions& o);

// The last `count` lines (200 when `count` is 0 or less) of the log file at
// `path`, read from its end, each ended by a line feed; empty for a file
// without text. A line longer than 64 KiB is cut there and ends in
// " [line cut at 65536 bytes]".
[[nodiscard]] Result<std::string> readLogTail(const std::string& path, int64_t count);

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
