/*
 * Keeps three hash columns of a job's row: what was deployed, what was served and what was
 * installed. Each function gets the connection from the state database and runs a single
 * statement, and each write sets one column and leaves the other two as they were.
 */
#include "store/deployments.hpp"

#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace aw {

Result<JobDeployment> readJobDeployment(StateDb& state, int64_t jobId) {
  TRY_ASSIGN(const Database* db, state.conn());
  TRY_ASSIGN(auto st, prepare(*db, "SELECT deployed_sha256, served_sha256 FROM jobs WHERE id = ?", jobId));
  return queryRow(st, [](const Scanner& row) -> Result<JobDeployment> {
    // The callback also runs when no row matched, so readiness is checked before any column is
    // read; errors other than a missing row go to the caller.
    auto ready = row.ready();
    if (!ready) {
      if (ready.error().is(ErrNoRows)) return JobDeployment{};
      return fail(std::move(ready).error());
    }
    return JobDeployment{row.text(0), row.text(1)};
  });
}

Result<void> recordDeployedLeaf(StateDb& state, int64_t jobId, std::string_view leaf) {
  TRY_ASSIGN(const Database* db, state.conn());
  // An unknown job matches no row, which still counts as success.
  return execute(*db, "UPDATE jobs SET deployed_sha256 = ? WHERE id = ?", std::string(leaf), jobId);
}

Result<void> recordServedLeaf(StateDb& state, int64_t jobId, std::string_view leaf) {
  TRY_ASSIGN(const Database* db, state.conn());
  return execute(*db, "UPDATE jobs SET served_sha256 = ? WHERE id = ?", std::string(leaf), jobId);
}

Result<std::string> readInstalledRecord(StateDb& state, int64_t jobId) {
  TRY_ASSIGN(const Database* db, state.conn());
  TRY_ASSIGN(auto st, prepare(*db, "SELECT installed_sha256 FROM jobs WHERE id = ?", jobId));
  return queryRow(st, [](const Scanner& row) -> Result<std::string> {
    auto ready = row.ready();
    if (!ready) {
      // An unknown job thus reads the same as one with nothing installed.
      if (ready.error().is(ErrNoRows)) return std::string();
      return fail(std::move(ready).error());
    }
    return row.text(0);
  });
}

Result<void> recordInstalled(StateDb& state, int64_t jobId, std::string_view record) {
  TRY_ASSIGN(const Database* db, state.conn());
  return execute(*db, "UPDATE jobs SET installed_sha256 = ? WHERE id = ?", std::string(record), jobId);
}

}  // namespace aw
