#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "store/state_db.hpp"

namespace aw {

// The certificates acmewright revoked (`revoked_certificates`): while a
// job's certificate on disk is one of them, `check` calls it CRITICAL and
// the next run issues anew.

// One revoked certificate of one job.
struct RevokedCertificate {
  int64_t jobId = 0;
  std::string sha256;        // its leaf digest
  std::string serialNumber;  // as the inventory shows it
  std::string reason;        // the reason's name ("keyCompromise", ...)
};

// The statement that creates the table, run by initStateDb.
[[nodiscard]] std::string_view revokedCertificatesSchema();

// Records `revoked`, stamped now; recording the same certificate again keeps one row.
[[nodiscard]] Result<void> recordRevokedCertificate(StateDb& state, const RevokedCertificate& revoked);

// Whether `sha256` is a certificate of job `jobId` that was revoked; false
// when there is no database file.
[[nodiscard]] Result<bool> isRevokedCertificate(StateDb& state, int64_t jobId, const std::string& sha256);

// The (job ID, sha256) pairs of every revoked certificate; empty when there is no database file.
[[nodiscard]] Result<std::set<std::pair<int64_t, std::string>>> readRevokedCertificates(StateDb& state);

}  // namespace aw
