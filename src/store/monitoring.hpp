#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "domain/job_state.hpp"
#include "domain/spool_event.hpp"
#include "store/state_db.hpp"

namespace aw {

// What `check` reads of the state database and the thresholds it announced
// (`certificate_notices`).

// The runs of one stored job as monitoring sees them; runs still in progress are left out.
struct JobRunTimes {
  std::optional<ZonedTime> lastRunAt;      // when the latest finished run ended
  bool lastRunSuccess = false;             // how it ended
  std::string lastRunError;                // its error when it failed
  std::optional<ZonedTime> lastSuccessAt;  // when the latest successful run ended
};

// The run times of every stored job that has a finished run, by job ID, in
// one query; empty when there is no database file (which is not created).
[[nodiscard]] Result<std::map<int64_t, JobRunTimes>> readJobRunTimes(StateDb& state);

// The number of spooled events of `state` not delivered yet (pending or
// failed); 0 when there is no database file.
[[nodiscard]] Result<int64_t> countUndeliveredEvents(StateDb& state);

// One threshold of one certificate, announced once.
struct CertificateNotice {
  std::string sha256;     // the certificate's leaf digest
  std::string threshold;  // "third", "sixth" or "expired"
  int64_t jobId = 0;
  std::string jobName;
  std::optional<SpoolEvent> event;  // what announces it; none for a lesser threshold passed with a greater one
};

// The (sha256, threshold) pairs recorded in `state`; empty when there is no database file.
[[nodiscard]] Result<std::set<std::pair<std::string, std::string>>> readCertificateNotices(StateDb& state);

// Records each of `notices` that was not recorded before and spools its
// event, all in one transaction; returns the IDs of the events spooled.
[[nodiscard]] Result<std::vector<std::string>> recordCertificateNotices(StateDb& state,
                                                                        const std::vector<CertificateNotice>& notices);

}  // namespace aw
