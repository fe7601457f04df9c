#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "store/sqlite.hpp"

namespace aw {

// The state database of one command. The file is opened once, on first use,
// and the one connection serves every store operation the command calls; it
// closes when the `StateDb` goes away. Move-only.
class StateDb {
public:
  // The database at `path`, not opened yet.
  explicit StateDb(std::string path) : m_path(std::move(path)) {}
  StateDb(StateDb&&) noexcept = default;
  StateDb& operator=(StateDb&&) noexcept = default;
  StateDb(const StateDb&) = delete;
  StateDb& operator=(const StateDb&) = delete;

  // The file's path.
  [[nodiscard]] const std::string& path() const { return m_path; }
  // The connection, opening the file with `openStateDb` (which creates it) on first use.
  [[nodiscard]] Result<const Database*> conn();
  // The connection when the file exists or is open already; nullptr when there is no
  // file, which is then not created (for readers that report "nothing yet").
  [[nodiscard]] Result<const Database*> existing();

private:
  std::string m_path;
  Database m_db;
};

// Lets the commits of `state`'s connection (opened here if need be) skip the
// flush to disk that each one otherwise waits for: the write-ahead log keeps
// the file consistent, but a power loss may undo the last commits. Meant for
// long runs of small writes whose loss is harmless, such as the attempt
// records of a flush (a lost record only makes the event be sent again).
[[nodiscard]] Result<void> relaxCommitSync(StateDb& state);

// Makes the commits of `state`'s connection wait for the disk again after
// relaxCommitSync; that flush also makes the relaxed commits before it durable.
[[nodiscard]] Result<void> strictCommitSync(StateDb& state);

// Leaves the write-ahead log of `state`'s connection in place when it
// closes, for the next writer to append to, instead of copying it into the
// database file and deleting it: a later command, or SQLite's automatic
// checkpoint once the log holds 256 pages, does so. Spares a short writer
// the flushes of that copy and of a new log file.
[[nodiscard]] Result<void> keepLogOnClose(StateDb& state);

// Opens the state database at `path`: creates its directory (0700), sets the
// 10 s busy timeout and brings the schema up to date. The only way any store
// operation gets a connection; the caller closes it by dropping it.
[[nodiscard]] Result<Database> openStateDb(const std::string& path);

// The layout version this build writes, kept in the file's user_version; a
// file with a lower one is brought up to date when it is opened. 2 added
// each target's own delivery state of an event (`event_target_deliveries`);
// 3 a run's outcome (`job_runs.outcome`) and a job's `post_hook_on` and
// `renew_window`; 4 the certificate thresholds already announced
// (`certificate_notices`); 5 the endpoints that must serve a job's
// certificate (`jobs.verify_json`, null for none); 6 a run in progress as a
// state of its row (`job_runs.in_progress`); 7 the process that reserved a
// run (`job_runs.owner_pid`, `owner_boot_id`, `owner_start_ticks`); 8 an
// event's delivery state that follows every target's own state (the events
// an older program marked delivered while a target still owed them are set
// once again); 9 what lego program files said of themselves (`lego_answers`),
// the indexes of the listings, the flush and the retention pass, and
// incremental auto-vacuum, and the certificates revoked through acmewright
// (`revoked_certificates`), and the CA's renewal information of each job's
// certificate (`renewal_info`), and each job's CA and lego's certificate options (`jobs.server`,
// `eab_kid`, `key_type`, `profile`, `preferred_chain`, `reuse_key`, `command_args_json`), and lego's own
// challenge listeners (`jobs.http_listen`, `tls_listen`), how far a job's certificate got after lego
// (`jobs.deployed_sha256`, `jobs.served_sha256`) and a job's own hooks
// (`jobs.pre_hook`, `jobs.post_hook`) with the directories its service may
// write to (`jobs.unit_read_write_paths_json`, null for none); 10 the
// installed copies of a job's certificate (`jobs.installs_json`,
// `install_owner`, `install_mode`) and what was last installed (`installed_sha256`).
inline constexpr int64_t kSchemaVersion = 10;

// The layout version recorded in `db` (0 for a file of an older layout or a new one).
[[nodiscard]] Result<int64_t> schemaVersion(const Database& db);

// Applies the schema script and then the migrations to `db` in one
// transaction and records `kSchemaVersion`, unless the file is current.
[[nodiscard]] Result<void> initStateDb(const Database& db);

// The migration sequence: job IDs, job_id columns, aliases and the back-fill.
[[nodiscard]] Result<void> migrateStableJobIds(const Database& db);
// Adds the jobs' CA and certificate option columns that `db` lacks.
[[nodiscard]] Result<void> addCaOptionColumns(const Database& db);

// Adds the run outcome column (runs recorded before it read as unknown, '')
// and the jobs' post_hook_on and renew_window columns ('' follows the setting).
[[nodiscard]] Result<void> migrateRunOutcomes(const Database& db);

// Rebuilds a legacy `jobs` table (keyed by name) with an `id` column, in one transaction.
[[nodiscard]] Result<void> migrateJobsTableWithIds(const Database& db);

// Whether `table` has a column named exactly `column` (a missing table has none).
// Only the program's own fixed table names may be passed.
[[nodiscard]] Result<bool> tableHasColumn(const Database& db, std::string_view table, std::string_view column);

// Adds `column` with `definition` to `table` unless it is there already.
[[nodiscard]] Result<void> ensureColumn(const Database& db, std::string_view table, std::string_view column,
                                        std::string_view definition);

}  // namespace aw
