/*
 * Remembers which certificates of which job were revoked, keyed by job ID and SHA-256 digest
 * together. Recording goes through `conn()`, while both lookups use `existing()` and answer "none"
 * when it yields no database. The same digest under another job is a separate entry.
 */
#include "store/revocations.hpp"

#include "base/timetext.hpp"
#include "store/sqlite.hpp"

namespace aw {

// `IF NOT EXISTS` lets this run again on a database that has the table, but it will not alter the
// columns of one already there.
std::string_view revokedCertificatesSchema() {
  return R"sql(
CREATE TABLE IF NOT EXISTS revoked_certificates (
  job_id INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  serial_number TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  revoked_at TEXT NOT NULL,
  PRIMARY KEY (job_id, sha256)
);
)sql";
}

// Recording the same job and digest again replaces the row, including its reason and revoked_at.
Result<void> recordRevokedCertificate(StateDb& state, const RevokedCertificate& revoked) {
  TRY_ASSIGN(const Database* db, state.conn());
  return execute(*db,
                 "INSERT OR REPLACE INTO revoked_certificates (job_id, sha256, serial_number, reason, revoked_at) "
                 "VALUES (?, ?, ?, ?, ?)",
                 revoked.jobId, revoked.sha256, revoked.serialNumber, revoked.reason, nowString());
}

Result<bool> isRevokedCertificate(StateDb& state, int64_t jobId, const std::string& sha256) {
  // An empty digest is answered before the database is touched.
  if (sha256.empty()) return false;
  TRY_ASSIGN(const Database* db, state.existing());
  if (!db) return false;
  TRY_ASSIGN(auto st,
             prepare(*db, "SELECT 1 FROM revoked_certificates WHERE job_id = ? AND sha256 = ?", jobId, sha256));
  // A row is the whole answer: `step()` is true when one matched.
  return st.step();
}

Result<std::set<std::pair<int64_t, std::string>>> readRevokedCertificates(StateDb& state) {
  std::set<std::pair<int64_t, std::string>> out;
  TRY_ASSIGN(const Database* db, state.existing());
  if (!db) return out;
  TRY_ASSIGN(auto st, prepare(*db, "SELECT job_id, sha256 FROM revoked_certificates"));
  for (;;) {
    TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    out.emplace(st.columnInt(0), st.columnText(1));
  }
  return out;
}

}  // namespace aw
