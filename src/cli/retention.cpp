/*
 * Runs one retention pass at service start, with history taken out of it when the caller asks for
 * events alone.
 */
#include "cli/retention.hpp"

#include <chrono>

#include "base/strings.hpp"

namespace aw {

RetentionDays retentionOf(const GlobalConfig& global) {
  return RetentionDays{global.eventsRetentionDays, global.historyRetentionDays};
}

void pruneForService(Session& s, ServiceRows rows, std::ostream& warn) {
  auto now = std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now());
  RetentionDays days = retentionOf(s.cfg.global);
  // The day counts are a local copy, so the session's settings stay as loaded.
  if (rows == ServiceRows::Events) days.history.reset();
  if (auto done = applyRetention(s.db, days, now); !done)
    warn << "WARN: retention pass failed: " << escapeControl(done.error().text()) << "\n";
}

}  // namespace aw
