#include "store/state_db.hpp"

#include <chrono>
#include <optional>
#include <fcntl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/unique_fd.hpp"
#include "store/event_spool.hpp"
#include "store/revocations.hpp"

namespace aw {

namespace {

// Serves both as SQLite's busy timeout and as the limit of the retry loop in `enableWal`, so both
// waits give up after 10 s.
constexpr int kBusyTimeoutMs = 10000;

// The one definition of the jobs table, shared by the schema and the rebuild of a legacy table.
constexpr std::string_view kJobsColumns = R"sql((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL DEFAULT '',
  provider TEXT NOT NULL,
  domains_json TEXT NOT NULL,
  dns_resolvers_json TEXT NOT NULL DEFAULT '[]',
  http_webroot TEXT NOT NULL DEFAULT '',
  days INTEGER NOT NULL DEFAULT 0,
  keep_going INTEGER NOT NULL DEFAULT 0,
  extra_args_json TEXT NOT NULL DEFAULT '[]',
  enabled INTEGER NOT NULL DEFAULT 1,
  schedule TEXT NOT NULL DEFAULT '',
  on_calendar TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
))sql";

// Everything but the jobs table, which comes between the two parts.
constexpr std::string_view kSchemaHead = R"sql(
CREATE TABLE IF NOT EXISTS job_runs (
  run_id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER NOT NULL DEFAULT 0,
  job_name TEXT NOT NULL,
  action TEXT NOT NULL,
  provider TEXT NOT NULL,
  domains_json TEXT NOT NULL,
  started_at TEXT NOT NULL,
  finished_at TEXT NOT NULL,
  duration_seconds INTEGER NOT NULL,
  success INTEGER NOT NULL,
  error TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_job_runs_latest ON job_runs(job_name, finished_at DESC, run_id DESC);
)sql";

// `IF NOT EXISTS` leaves a table that is already there untouched, so a column added to these
// definitions reaches existing files only through an `ensureColumn` step and a higher
// `kSchemaVersion`. No foreign keys are declared: deleting a row here does not remove the rows
// elsewhere that carry its ID or name.
constexpr std::string_view kSchemaTail = R"sql(
CREATE TABLE IF NOT EXISTS secrets (
  provider TEXT NOT NULL,
  name TEXT NOT NULL,
  ciphertext BLOB NOT NULL,
  nonce BLOB NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY(provider, name)
);
CREATE TABLE IF NOT EXISTS events (
  event_id TEXT PRIMARY KEY,
  job_id INTEGER NOT NULL DEFAULT 0,
  job_name TEXT NOT NULL,
  run_id INTEGER NOT NULL,
  event_type TEXT NOT NULL,
  status TEXT NOT NULL,
  severity TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  message TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  delivery_status TEXT NOT NULL DEFAULT 'pending',
  attempt_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  delivered_at TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_events_delivery ON events(delivery_status, created_at);
CREATE TABLE IF NOT EXISTS event_delivery_attempts (
  attempt_id INTEGER PRIMARY KEY AUTOINCREMENT,
  event_id TEXT NOT NULL,
  attempted_at TEXT NOT NULL,
  success INTEGER NOT NULL,
  status_code INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS event_target_deliveries (
  event_id TEXT NOT NULL,
  target_name TEXT NOT NULL,
  delivered INTEGER NOT NULL DEFAULT 0,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_unix INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (event_id, target_name)
);
CREATE INDEX IF NOT EXISTS idx_event_target_deliveries_owed
  ON event_target_deliveries(target_name, delivered, next_attempt_unix);
CREATE TABLE IF NOT EXISTS event_targets (
  name TEXT PRIMARY KEY,
  url TEXT NOT NULL,
  producer_id TEXT NOT NULL DEFAULT '',
  secret_file TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS certificate_notices (
  sha256 TEXT NOT NULL,
  threshold TEXT NOT NULL,
  job_id INTEGER NOT NULL DEFAULT 0,
  job_name TEXT NOT NULL,
  event_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (sha256, threshold)
);
CREATE TABLE IF NOT EXISTS event_subscriptions (
  name TEXT PRIMARY KEY,
  target_name TEXT NOT NULL,
  event_types_json TEXT NOT NULL DEFAULT '[]',
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql";

// The old row number becomes the job's ID, so a row with rowid 7 stays job 7. The explicit IDs
// also advance the AUTOINCREMENT counter: after copying 1 and 3, the next job gets 4. Columns are
// matched by name, not by their position in the old table.
constexpr std::string_view kJobsCopy = R"sql(
INSERT INTO jobs (id, name, email, provider, domains_json, dns_resolvers_json, http_webroot, days,
                  keep_going, extra_args_json, enabled, schedule, on_calendar, created_at, updated_at)
  SELECT rowid, name, email, provider, domains_json, dns_resolvers_json, http_webroot, days,
         keep_going, extra_args_json, enabled, schedule, on_calendar, created_at, updated_at
  FROM jobs_legacy_no_id;
DROP TABLE jobs_legacy_no_id;
)sql";

// Needs the `job_id` columns, which older files gain just before this runs; that is why the
// indexes on them are not in the schema script. A `job_id` of 0 means not linked to a job: a run
// named 'web' with 0 becomes 4 if job 'web' has ID 4, and keeps 0 if there is no such job. Rows
// already linked are left alone, so running it again changes nothing for them.
constexpr const char* kAliasesAndBackfill = R"sql(
CREATE TABLE IF NOT EXISTS job_aliases (
  alias_name TEXT PRIMARY KEY,
  job_id INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_job_aliases_job ON job_aliases(job_id);
CREATE INDEX IF NOT EXISTS idx_job_runs_job_id_latest ON job_runs(job_id, finished_at DESC, run_id DESC);
CREATE INDEX IF NOT EXISTS idx_events_job_id ON events(job_id, created_at);
CREATE INDEX IF NOT EXISTS idx_job_runs_newest ON job_runs(finished_at DESC, run_id DESC);
UPDATE job_runs SET job_id = COALESCE((SELECT id FROM jobs WHERE jobs.name = job_runs.job_name), 0)
  WHERE job_id = 0 AND EXISTS (SELECT 1 FROM jobs WHERE jobs.name = job_runs.job_name);
UPDATE events SET job_id = COALESCE((SELECT id FROM jobs WHERE jobs.name = events.job_name), 0)
  WHERE job_id = 0 AND EXISTS (SELECT 1 FROM jobs WHERE jobs.name = events.job_name);
)sql";

constexpr const char* kRenewalInfoTable = R"sql(
CREATE TABLE IF NOT EXISTS renewal_info (
  job_id INTEGER PRIMARY KEY,
  sha256 TEXT NOT NULL,
  cert_id TEXT NOT NULL DEFAULT '',
  offered INTEGER NOT NULL DEFAULT 0,
  window_start TEXT,
  window_end TEXT,
  chosen_at TEXT,
  explanation_url TEXT NOT NULL DEFAULT '',
  fetched_at TEXT,
  next_fetch_at TEXT,
  error TEXT NOT NULL DEFAULT ''
);
)sql";

// SQLite adds a NOT NULL column to an existing table only with a non-null default; the 0 it puts
// in old rows is what the back-fill looks for.
constexpr const char* kJobIdColumn = "INTEGER NOT NULL DEFAULT 0";

// Fleet scale: what lego program files said of themselves (store/lego_answers.hpp)
// and the indexes of what the listings, the flush and the retention pass ask.
constexpr const char* kFleetScaleSchema = R"sql(
CREATE TABLE IF NOT EXISTS lego_answers (
  path TEXT PRIMARY KEY,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  version TEXT NOT NULL DEFAULT '',
  version_error TEXT NOT NULL DEFAULT '',
  family TEXT NOT NULL,
  source TEXT NOT NULL,
  help_error TEXT NOT NULL DEFAULT '',
  asked_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_events_created ON events(created_at);
CREATE INDEX IF NOT EXISTS idx_events_delivered_at ON events(delivered_at) WHERE delivery_status = 'delivered';
CREATE INDEX IF NOT EXISTS idx_event_attempts_event ON event_delivery_attempts(event_id);
)sql";

// An older `jobs` table without `id` survives this script unchanged; `migrateStableJobIds`
// rebuilds it afterwards.
std::string schemaScript() {
  return fmt::format("{}CREATE TABLE IF NOT EXISTS jobs {};\n{}", kSchemaHead, kJobsColumns, kSchemaTail);
}

// The plain `CREATE TABLE` fails if `jobs` still exists, so the old table must have been renamed
// first.
std::string rebuildJobsScript() { return fmt::format("CREATE TABLE jobs {};\n{}", kJobsColumns, kJobsCopy); }

// Adds the state of a run in progress (`job_runs.in_progress`) and marks the
// rows an older layout reserved, which held no state, only a shape: startJobRun
// has always written finished_at equal to started_at, duration 0, success 0
// and, once layout 3 added it, no outcome. No finished run has that shape:
// since layout 3 every finished run records an outcome, and before it a run
// ended at a clock reading taken after its start (one left in progress at the
// time of the later run that finished it). The error text is not asked, so a
// run that failed with the very text a reserved row held stays finished.
Result<void> migrateRunsInProgress(const Database& db) {
  TRY_ASSIGN(bool has, tableHasColumn(db, "job_runs", "in_progress"));
  // The rows of a file that has the column say their state themselves.
  if (has) return {};
  TRY(execScript(db, "ALTER TABLE job_runs ADD COLUMN in_progress INTEGER NOT NULL DEFAULT 0"));
  // The text they held as their error is now the reader's to show.
  return execScript(db,
                    "UPDATE job_runs SET in_progress = 1, error = '' WHERE finished_at = started_at "
                    "AND duration_seconds = 0 AND success = 0 AND outcome = ''");
}

// Switches the file to write-ahead logging (a setting kept in the file).
// SQLite does not apply the busy timeout to this switch, so several processes
// opening a new file at once would see "database is locked": wait for the
// others like the busy timeout would.
Result<void> enableWal(const Database& db) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto r = execScript(db, "PRAGMA journal_mode=WAL;");
    // The low byte is the primary result code: an extended code such as 261 (busy during recovery)
    // becomes 5, `SQLITE_BUSY`.
    int code = sqlite3_errcode(db.get()) & 0xff;
    // Success and errors other than a lock return at once; a lock error is returned only when the
    // deadline has passed.
    if (r || (code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Lets the file give the pages that pruning frees back to the file system
// (`PRAGMA incremental_vacuum`, see store/retention.hpp). A new file takes
// the setting before its first table; an existing one is rewritten once by
// VACUUM. Done by the schema step, outside its transaction, which VACUUM
// cannot run in; a file another process keeps busy meanwhile keeps its
// pages and is otherwise as good.
// The one number the statement `sql` answers; nullopt when it fails. The
// statement is finished before it returns (VACUUM refuses to run beside one).
std::optional<int64_t> queryNumber(const Database& db, const char* sql) {
  auto st = prepare(db, sql);
  if (!st) return std::nullopt;
  auto has = st->step();
  if (!has || !*has) return std::nullopt;
  return st->columnInt(0);
}

void enableIncrementalVacuum(const Database& db) {
  auto mode = queryNumber(db, "PRAGMA auto_vacuum");
  if (!mode || *mode == 2) return;
  bool fresh = *mode == 0 && queryNumber(db, "SELECT count(*) FROM sqlite_schema") == int64_t{0};
  (void)execScript(db, "PRAGMA auto_vacuum = INCREMENTAL;");
  if (!fresh) (void)execScript(db, "VACUUM;");
}

Result<Database> openStateDbFile(const std::string& path) {
  TRY(mkdirAll(dirName(path), 0700));
  // Create a missing file as private state before SQLite does so with the umask's mode.
  if (UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)); fd) ::fchmod(fd.get(), 0600);
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) {
    if (!raw) return fail(std::string(sqlite3_errstr(rc)));
    return fail(db.lastError());
  }
  TRY(execScript(db, fmt::format("PRAGMA busy_timeout = {};", kBusyTimeoutMs).c_str()));
  // A file already in this layout needs no schema work: most commands open
  // the database once and read a few rows.
  TRY_ASSIGN(int64_t version, schemaVersion(db));
  if (version < kSchemaVersion) {
    enableIncrementalVacuum(db);
    TRY(initStateDb(db));
  }
  return db;
}

}  // namespace

Result<Database> openStateDb(const std::string& path) {
  // SQLite's messages ("unable to open database file", "disk I/O error") name no file.
  auto db = openStateDbFile(path);
  if (!db) return failWrap(std::move(db).error(), "state database {}", escapeControl(path));
  return db;
}

Result<int64_t> schemaVersion(const Database& db) {
  TRY_ASSIGN(auto st, prepare(db, "PRAGMA user_version"));
  TRY_ASSIGN(bool has, st.step());
  return has ? st.columnInt(0) : 0;
}

Result<const Database*> StateDb::conn() {
  if (!m_db.get()) {
    TRY_ASSIGN(m_db, openStateDb(m_path));
  }
  // Points at the member, so it is good only while this `StateDb` stays in place.
  return &m_db;
}

Result<void> relaxCommitSync(StateDb& state) {
  TRY_ASSIGN(const Database* db, state.conn());
  // Applies to this connection only, until it closes. SQLite refuses the change inside a
  // transaction, so call this before beginning one.
  return execScript(*db, "PRAGMA synchronous = NORMAL;");
}

Result<void> strictCommitSync(StateDb& state) {
  TRY_ASSIGN(const Database* db, state.conn());
  return execScript(*db, "PRAGMA synchronous = FULL;");
}

Result<void> keepLogOnClose(StateDb& state) {
  TRY_ASSIGN(const Database* db, state.conn());
  if (sqlite3_db_config(db->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK)
    return fail(db->lastError());
  // Every process that opens the file first reads the whole log again: it
  // is copied into the file once it holds a few dozen runs' pages (1 MB).
  return execScript(*db, "PRAGMA wal_autocheckpoint = 256;");
}

Result<const Database*> StateDb::existing() {
  if (m_db.get()) return &m_db;
  TRY_ASSIGN(bool exists, pathExists(m_path));
  // A missing file is a success holding a null pointer, so callers check the result and then the
  // pointer.
  if (!exists) return static_cast<const Database*>(nullptr);
  return conn();
}

Result<void> initStateDb(const Database& db) {
  TRY(enableWal(db));
  // One writer at a time brings the file up to date; the others find it
  // current once they get the lock.
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  TRY_ASSIGN(int64_t version, schemaVersion(db));
  if (version >= kSchemaVersion) return tx.commit();
  TRY(execScript(db, schemaScript().c_str()));
  TRY(migrateStableJobIds(db));
  TRY(migrateRunOutcomes(db));
  TRY(migrateRunsInProgress(db));
  TRY(ensureColumn(db, "jobs", "verify_json", "TEXT NOT NULL DEFAULT 'null'"));
  TRY(addCaOptionColumns(db));
  // A row reserved before these existed names no process: it is taken as gone, as it always was.
  TRY(ensureColumn(db, "job_runs", "owner_pid", "INTEGER NOT NULL DEFAULT 0"));
  TRY(ensureColumn(db, "job_runs", "owner_boot_id", "TEXT NOT NULL DEFAULT ''"));
  TRY(ensureColumn(db, "job_runs", "owner_start_ticks", "INTEGER NOT NULL DEFAULT 0"));
  // lego's own listeners of jobs without a web server.
  TRY(ensureColumn(db, "jobs", "http_listen", "TEXT NOT NULL DEFAULT ''"));
  TRY(ensureColumn(db, "jobs", "tls_listen", "TEXT NOT NULL DEFAULT ''"));
  // How far each job's certificate got after lego: the leaf the post hook
  // last succeeded for and the leaf its endpoints last proved to serve.
  TRY(ensureColumn(db, "jobs", "deployed_sha256", "TEXT NOT NULL DEFAULT ''"));
  TRY(ensureColumn(db, "jobs", "served_sha256", "TEXT NOT NULL DEFAULT ''"));
  // A job's own pre and post hooks.
  TRY(ensureColumn(db, "jobs", "pre_hook", "TEXT NOT NULL DEFAULT ''"));
  TRY(ensureColumn(db, "jobs", "post_hook", "TEXT NOT NULL DEFAULT ''"));
  TRY(ensureColumn(db, "jobs", "unit_read_write_paths_json", "TEXT NOT NULL DEFAULT 'null'"));
  // The copies of a job's certificate installed after each new leaf, and
  // what was last installed ("<leaf> <digest of the copies' settings>").
  TRY(ensureColumn(db, "jobs", "installs_json", "TEXT NOT NULL DEFAULT 'null'"));
  TRY(ensureColumn(db, "jobs", "install_owner", "TEXT NOT NULL DEFAULT ''"));
  TRY(ensureColumn(db, "jobs", "install_mode", "TEXT NOT NULL DEFAULT ''"));
  TRY(ensureColumn(db, "jobs", "installed_sha256", "TEXT NOT NULL DEFAULT ''"));
  // An older program marked an event delivered when any one target took it.
  TRY(settleEventDeliveries(db));
  TRY(execScript(db, kFleetScaleSchema));
  // The certificates revoked through acmewright.
  TRY(execScript(db, std::string(revokedCertificatesSchema()).c_str()));
  // The CA's renewal information of each job's certificate.
  TRY(execScript(db, kRenewalInfoTable));
  TRY(execScript(db, fmt::format("PRAGMA user_version = {}", kSchemaVersion).c_str()));
  return tx.commit();
}

// The CA and lego's certificate options of each job; a row stored before them has none.
Result<void> addCaOptionColumns(const Database& db) {
  constexpr std::string_view text = "TEXT NOT NULL DEFAULT ''";
  for (std::string_view column : {"server", "eab_kid", "key_type", "profile", "preferred_chain"})
    TRY(ensureColumn(db, "jobs", column, text));
  TRY(ensureColumn(db, "jobs", "reuse_key", "INTEGER NOT NULL DEFAULT 0"));
  return ensureColumn(db, "jobs", "command_args_json", "TEXT NOT NULL DEFAULT 'null'");
}

Result<void> migrateStableJobIds(const Database& db) {
  TRY_ASSIGN(bool hasId, tableHasColumn(db, "jobs", "id"));
  if (!hasId) TRY(migrateJobsTableWithIds(db));
  TRY(ensureColumn(db, "job_runs", "job_id", kJobIdColumn));
  TRY(ensureColumn(db, "events", "job_id", kJobIdColumn));
  return execScript(db, kAliasesAndBackfill);
}

Result<void> migrateRunOutcomes(const Database& db) {
  constexpr std::string_view text = "TEXT NOT NULL DEFAULT ''";
  TRY(ensureColumn(db, "job_runs", "outcome", text));
  TRY(ensureColumn(db, "jobs", "post_hook_on", text));
  return ensureColumn(db, "jobs", "renew_window", text);
}

Result<void> migrateJobsTableWithIds(const Database& db) {
  // Becomes a savepoint when called within `initStateDb`'s transaction; called alone, it still
  // keeps the rename, copy and drop together.
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  TRY(execScript(db, "ALTER TABLE jobs RENAME TO jobs_legacy_no_id"));
  TRY(execScript(db, rebuildJobsScript().c_str()));
  return tx.commit();
}

Result<bool> tableHasColumn(const Database& db, std::string_view table, std::string_view column) {
  TRY_ASSIGN(auto st, prepare(db, fmt::format("PRAGMA table_info({})", table)));
  for (;;) {
    TRY_ASSIGN(bool has, st.step());
    if (!has) return false;
    // Column 1 of `table_info` is the column's name; the comparison is case-sensitive.
    if (st.columnText(1) == column) return true;
  }
}

Result<void> ensureColumn(const Database& db, std::string_view table, std::string_view column,
                          std::string_view definition) {
  // SQLite's `ADD COLUMN` has no "if not exists" form, hence the check first. A missing table also
  // reads as lacking the column, and the `ALTER TABLE` then fails.
  TRY_ASSIGN(bool has, tableHasColumn(db, table, column));
  if (has) return {};
  return execScript(db, fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition).c_str());
}

}  // namespace aw
