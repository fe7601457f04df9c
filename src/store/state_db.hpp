#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "store/sqlite.hpp"

namespace aw {

// Opens the state database at `path`: creates its directory (0700), sets the
// 10 s busy timeout and brings the schema up to date. The only way any store
// operation gets a connection; the caller closes it by dropping it.
[[nodiscard]] Result<Database> openStateDb(const std::string& path);

// Applies the schema script and then the migrations to `db`.
[[nodiscard]] Result<void> initStateDb(const Database& db);

// The migration sequence: job IDs, job_id columns, aliases and the back-fill.
[[nodiscard]] Result<void> migrateStableJobIDs(const Database& db);

// Rebuilds a legacy `jobs` table (keyed by name) with an `id` column, in one transaction.
[[nodiscard]] Result<void> migrateJobsTableWithIDs(const Database& db);

// Whether `table` has a column named exactly `column` (a missing table has none).
// Only the program's own fixed table names may be passed.
[[nodiscard]] Result<bool> tableHasColumn(const Database& db, std::string_view table, std::string_view column);

// Adds `column` with `definition` to `table` unless it is there already.
[[nodiscard]] Result<void> ensureColumn(const Database& db, std::string_view table, std::string_view column,
                                        std::string_view definition);

}  // namespace aw
