/*
 * Tests how a state database is created, upgraded from older layouts and opened again. Older files
 * are built over a raw connection, or by taking a current file back a step, and are then opened
 * normally so that the upgrade runs. Results are read back mostly as one string per query, which
 * keeps each expectation on a line. Connections are closed by their scopes before the file is
 * opened again, so each stage sees only what was written to disk. The last tests cover adding
 * columns and matching not-found errors.
 */
#include <gtest/gtest.h>

#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "store/errors.hpp"
#include "store/jobs.hpp"
#include "store/runs.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/one_shot_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using awtest::TempDir;

// Runs `sql` on `db`, failing the test on error.
void exec(const aw::Database& db, const char* sql) {
  // A failing ASSERT leaves only this helper: the test is marked as failed, but the caller goes on
  // with its next line.
  auto r = aw::execScript(db, sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().text();
}

// The names of the schema objects of `type` ("table" or "index"), without SQLite's own.
std::set<std::string> objects(const aw::Database& db, const char* type) {
  // The filter leaves out what SQLite makes itself, such as sqlite_sequence for AUTOINCREMENT and
  // the automatic indexes behind UNIQUE. A statement that cannot be prepared gives an empty set.
  auto st = aw::prepare(db, "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", type);
  std::set<std::string> out;
  while (st && *st->step()) out.insert(st->columnText(0));
  return out;
}

// Returns the first column of the first row. A statement that cannot be prepared gives its error
// as text, so the failed comparison shows the cause; no row and a failed step both give an empty
// string.
std::string queryText(const aw::Database& db, const char* sql) {
  auto st = aw::prepare(db, sql);
  if (!st) return "error: " + st.error().text();
  auto has = st->step();
  if (!has || !*has) return "";
  return st->columnText(0);
}

// Opens a raw connection without the schema, for building legacy layouts.
aw::Database rawOpen(const std::string& path) {
  // Also used to look at a file after a failed upgrade, where a normal open would try the upgrade
  // again.
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  return aw::Database(raw);
}

TEST(openStateDb, CreatesDirectoryChainAndTheWholeSchema) {
  TempDir dir;
  std::string path = dir.path("a/b/state.db");
  auto db = aw::openStateDb(path);
  ASSERT_TRUE(db) << db.error().text();
  // The sets are compared whole, so a table or index added to the schema has to be added here too.
  EXPECT_EQ(objects(*db, "table"),
            (std::set<std::string>{"job_runs", "jobs", "job_aliases", "secrets", "events", "event_delivery_attempts",
                                   "event_target_deliveries", "event_targets", "event_subscriptions",
                                   "certificate_notices", "lego_answers", "revoked_certificates", "renewal_info"}));
  EXPECT_EQ(objects(*db, "index"),
            (std::set<std::string>{"idx_job_runs_latest", "idx_events_delivery", "idx_job_aliases_job",
                                   "idx_job_runs_job_id_latest", "idx_events_job_id", "idx_job_runs_newest",
                                   "idx_event_target_deliveries_owed", "idx_events_created", "idx_events_delivered_at",
                                   "idx_event_attempts_event"}));
  EXPECT_EQ(queryText(*db, "PRAGMA journal_mode"), "wal");
  // 2: incremental, from the first table on.
  EXPECT_EQ(queryText(*db, "PRAGMA auto_vacuum"), "2");
  // In milliseconds: a connection that finds the file locked waits up to 10 s before it gives up.
  EXPECT_EQ(queryText(*db, "PRAGMA busy_timeout"), "10000");
  // Neither directory existed, so both were made by the open, and both are closed to other users,
  // as is the file.
  EXPECT_EQ(awtest::fileMode(dir.path("a")), 0700);
  EXPECT_EQ(awtest::fileMode(dir.path("a/b")), 0700);
  EXPECT_EQ(awtest::fileMode(path), 0600);
}

TEST(openStateDb, SecondOpenChangesNothing) {
  TempDir dir;
  std::string path = dir.path("state.db");
  std::string before;
  {
    auto db = aw::openStateDb(path);
    ASSERT_TRUE(db);
    exec(*db, "INSERT INTO jobs (name, provider, domains_json) VALUES ('web', 'http', '[\"a.b\"]')");
    // SQLite raises schema_version at each change of the schema. Comparing it with the texts also
    // catches a table that was dropped and made again exactly as before.
    before = queryText(*db, "SELECT group_concat(sql, ';') FROM sqlite_master") + "|" +
             queryText(*db, "PRAGMA schema_version");
  }
  auto db = aw::openStateDb(path);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(queryText(*db, "SELECT group_concat(sql, ';') FROM sqlite_master") + "|" +
                queryText(*db, "PRAGMA schema_version"),
            before);
  // The ID and the name run together: job 1, called web.
  EXPECT_EQ(queryText(*db, "SELECT id || name FROM jobs"), "1web");
}

// The key is the name, so each row also has a hidden rowid, and that is what the upgrade turns
// into the ID. Here zeta gets 1, alpha 2 and gone 3. Deleting gone frees the highest number, so
// mid gets 3 again. The zeta row sets many columns away from their defaults, so that a column lost
// in the copy shows.
constexpr const char* kLegacyJobs = R"sql(
CREATE TABLE jobs (
  name TEXT PRIMARY KEY, email TEXT NOT NULL DEFAULT '', provider TEXT NOT NULL, domains_json TEXT NOT NULL,
  dns_resolvers_json TEXT NOT NULL DEFAULT '[]', http_webroot TEXT NOT NULL DEFAULT '', days INTEGER NOT NULL DEFAULT 0,
  keep_going INTEGER NOT NULL DEFAULT 0, extra_args_json TEXT NOT NULL DEFAULT '[]', enabled INTEGER NOT NULL DEFAULT 1,
  schedule TEXT NOT NULL DEFAULT '', on_calendar TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
INSERT INTO jobs (name, email, provider, domains_json, days, enabled, schedule, created_at, updated_at)
  VALUES ('zeta', 'z@x.org', 'godaddy', '["z.example.org"]', 10, 0, '03:15', '2020-01-01 00:00:00', '2020-01-02 00:00:00');
INSERT INTO jobs (name, provider, domains_json) VALUES ('alpha', 'http', '["a.example.org"]');
INSERT INTO jobs (name, provider, domains_json) VALUES ('gone', 'http', '["g.example.org"]');
DELETE FROM jobs WHERE name = 'gone';
INSERT INTO jobs (name, provider, domains_json) VALUES ('mid', 'http', '["m.example.org"]');
)sql";

// A file of an older layout, whose pages could not be given back, can from
// the schema step on: the rows stay, the freed pages leave the file.
TEST(openStateDb, AnOlderFileIsSwitchedToIncrementalVacuumOnce) {
  TempDir dir;
  std::string path = dir.path("state.db");
  {
    auto raw = rawOpen(path);
    exec(raw, kLegacyJobs);
    // 0 means that freed pages stay in the file for good, short of a full VACUUM.
    EXPECT_EQ(queryText(raw, "PRAGMA auto_vacuum"), "0");
  }
  {
    auto db = aw::openStateDb(path);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(queryText(*db, "PRAGMA auto_vacuum"), "2");
    EXPECT_EQ(queryText(*db, "SELECT group_concat(name) FROM jobs"), "alpha,mid,zeta");
    // Fills 200 rows of 4000 bytes and drops the table again, which leaves a long list of free
    // pages.
    ASSERT_TRUE(aw::execScript(*db,
                               "CREATE TABLE filler (b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                               "SELECT i + 1 FROM n WHERE i < 200) INSERT INTO filler SELECT zeroblob(4000) "
                               "FROM n; DROP TABLE filler;"));
    EXPECT_NE(queryText(*db, "PRAGMA freelist_count"), "0");
    ASSERT_TRUE(aw::execScript(*db, "PRAGMA incremental_vacuum;"));
    EXPECT_EQ(queryText(*db, "PRAGMA freelist_count"), "0");
  }
}

TEST(openStateDb, LegacyJobsTableGetsIdsFromRowIds) {
  TempDir dir;
  std::string path = dir.path("state.db");
  {
    auto raw = rawOpen(path);
    exec(raw, kLegacyJobs);
  }
  std::string rowids;
  {
    // Read from the old file before any upgrade, as zeta=1,alpha=2,mid=3. The IDs afterwards must
    // give the same string, so numbers and names stay paired.
    auto raw = rawOpen(path);
    rowids = queryText(
        raw, "SELECT group_concat(name || '=' || rowid, ',') FROM (SELECT name, rowid FROM jobs ORDER BY rowid)");
  }
  auto db = aw::openStateDb(path);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(queryText(*db, "SELECT group_concat(name || '=' || id, ',') FROM (SELECT name, id FROM jobs ORDER BY id)"),
            rowids);
  // One string for eight columns; the timestamps must be the old ones, not the time of the copy.
  EXPECT_EQ(queryText(*db,
                      "SELECT email || '|' || provider || '|' || domains_json || '|' || days || '|' || enabled || "
                      "'|' || schedule || '|' || created_at || '|' || updated_at FROM jobs WHERE name = 'zeta'"),
            "z@x.org|godaddy|[\"z.example.org\"]|10|0|03:15|2020-01-01 00:00:00|2020-01-02 00:00:00");
  // The name the old table bears during the rebuild must be gone once the rebuild is done.
  EXPECT_EQ(objects(*db, "table").count("jobs_legacy_no_id"), 0u);
  // The next job gets an ID above every copied one.
  exec(*db, "INSERT INTO jobs (name, provider, domains_json) VALUES ('new', 'http', '[]')");
  // The copied IDs end at 3, so the next one is 4.
  EXPECT_EQ(queryText(*db, "SELECT id FROM jobs WHERE name = 'new'"), "4");
}

TEST(openStateDb, FailedRebuildLeavesTheLegacyTableAsItWas) {
  TempDir dir;
  std::string path = dir.path("state.db");
  {
    auto raw = rawOpen(path);
    // A legacy table without on_calendar cannot be copied column for column.
    exec(raw,
         "CREATE TABLE jobs (name TEXT PRIMARY KEY, email TEXT, provider TEXT, domains_json TEXT, "
         "dns_resolvers_json TEXT, http_webroot TEXT, days INTEGER, keep_going INTEGER, extra_args_json TEXT, "
         "enabled INTEGER, schedule TEXT, created_at TEXT, updated_at TEXT);"
         "INSERT INTO jobs (name, provider, domains_json) VALUES ('web', 'http', '[]');");
  }
  auto db = aw::openStateDb(path);
  ASSERT_FALSE(db);
  // The error must name the missing column, so that the user can see why the file was refused.
  EXPECT_NE(db.error().text().find("on_calendar"), std::string::npos) << db.error().text();
  auto raw = rawOpen(path);
  // The table is back under its own name with its row, no half-renamed copy remains and no ID
  // column was added: the rebuild is undone as a whole. A partial one would leave the next open
  // with a layout it does not know.
  EXPECT_EQ(queryText(raw, "SELECT name FROM jobs"), "web");
  EXPECT_EQ(queryText(raw, "SELECT count(*) FROM sqlite_master WHERE name = 'jobs_legacy_no_id'"), "0");
  EXPECT_EQ(queryText(raw, "SELECT count(*) FROM pragma_table_info('jobs') WHERE name = 'id'"), "0");
}

TEST(openStateDb, LegacyRunsAndEventsGainJobIdAndAreBackFilledByName) {
  TempDir dir;
  std::string path = dir.path("state.db");
  {
    auto raw = rawOpen(path);
    // Both tables lack job_id. The runs name two jobs, web and later, and the file has no jobs
    // table at all.
    exec(raw, R"sql(
      CREATE TABLE job_runs (run_id INTEGER PRIMARY KEY AUTOINCREMENT, job_name TEXT NOT NULL, action TEXT NOT NULL,
        provider TEXT NOT NULL, domains_json TEXT NOT NULL, started_at TEXT NOT NULL, finished_at TEXT NOT NULL,
        duration_seconds INTEGER NOT NULL, success INTEGER NOT NULL, error TEXT NOT NULL DEFAULT '');
      CREATE TABLE events (event_id TEXT PRIMARY KEY, job_name TEXT NOT NULL, run_id INTEGER NOT NULL,
        event_type TEXT NOT NULL, status TEXT NOT NULL, severity TEXT NOT NULL, fingerprint TEXT NOT NULL,
        message TEXT NOT NULL, payload_json TEXT NOT NULL, delivery_status TEXT NOT NULL DEFAULT 'pending',
        attempt_count INTEGER NOT NULL DEFAULT 0, last_error TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL,
        delivered_at TEXT NOT NULL DEFAULT '');
      INSERT INTO job_runs (job_name, action, provider, domains_json, started_at, finished_at, duration_seconds, success)
        VALUES ('web', 'renew', 'http', '[]', 't', 't', 1, 1), ('later', 'renew', 'http', '[]', 't', 't', 1, 1);
      INSERT INTO events (event_id, job_name, run_id, event_type, status, severity, fingerprint, message, payload_json,
        created_at) VALUES ('e1', 'web', 1, 'x', 's', 'info', 'f', 'm', '{}', 't');
    )sql");
  }
  {
    auto db = aw::openStateDb(path);
    ASSERT_TRUE(db) << db.error().text();
    // The new column starts at 0, which stands for no known job; neither name has a job yet.
    EXPECT_EQ(queryText(*db, "SELECT group_concat(job_id) FROM job_runs"), "0,0");
  }
  // A job added later takes over the rows recorded under its name.
  auto web = awtest::httpJob("web", {.domains = std::vector<std::string>{"web.example.com"}, .webroot = ""});
  // The connection above is closed by now. The first job inserted gets ID 1.
  ASSERT_TRUE(aw::insertJob(awtest::OneShotDb(path), web));
  {
    auto db = aw::openStateDb(path);
    ASSERT_TRUE(db) << db.error().text();
    // Only rows with the same name are taken over: the run of later keeps 0 until a job of that
    // name exists.
    EXPECT_EQ(queryText(*db, "SELECT group_concat(job_name || '=' || job_id) FROM job_runs"), "web=1,later=0");
    EXPECT_EQ(queryText(*db, "SELECT job_id FROM events"), "1");
  }
  auto later = awtest::httpJob("later", {.domains = std::vector<std::string>{"later.example.com"}, .webroot = ""});
  ASSERT_TRUE(aw::insertJob(awtest::OneShotDb(path), later));
  auto db = aw::openStateDb(path);
  ASSERT_TRUE(db);
  // The second job claims its own run and leaves the one already tied to web alone.
  EXPECT_EQ(queryText(*db, "SELECT group_concat(job_name || '=' || job_id) FROM job_runs"), "web=1,later=2");
}

// A file of layout 5 knew a run in progress only by the shape of its row: the
// upgrade marks exactly those rows in progress, whatever the error text of the
// others, and the readers show them as before.
TEST(openStateDb, Layout5ReservedRowsBecomeRunsInProgress) {
  // One stored run: `what` labels it in failures, `inProgress` tells how it is meant, and the rest
  // are column values.
  struct Row {
    const char* what;
    const char* startedAt;
    const char* finishedAt;
    int duration;
    int success;
    const char* error;
    const char* outcome;
    bool inProgress;
  };
  // Only the first row has the whole shape of a reserved run: equal start and finish, no duration,
  // no success, the text "run in progress" and an empty outcome. Each other row shares part of it.
  // The second has the same text but took 7 s and has an outcome; the last has equal times but
  // another text.
  const Row rows[] = {
      {"reserved and never finished", "2025-03-01T08:00:00.123456789Z", "2025-03-01T08:00:00.123456789Z", 0, 0,
       "run in progress", "", true},
      {"failed with the same text", "2025-03-01T08:00:00Z", "2025-03-01T08:00:07Z", 7, 0, "run in progress", "failed",
       false},
      {"finished as interrupted by a later run", "2025-03-01T07:00:00Z", "2025-03-01T08:00:00Z", 0, 0,
       "interrupted: the run ended without finishing (killed?)", "failed", false},
      {"failed within its first second before outcomes", "2025-03-01T06:00:00.1Z", "2025-03-01T06:00:00.9Z", 0, 0,
       "lego failed", "", false},
      {"succeeded before outcomes", "2025-03-01T05:00:00Z", "2025-03-01T05:00:03Z", 3, 1, "", "", false},
      {"failed in the instant it started", "2025-03-01T04:00:00Z", "2025-03-01T04:00:00Z", 0, 0, "lego failed",
       "failed", false},
  };
  TempDir dir;
  std::string path = dir.path("state.db");
  {
    auto db = aw::openStateDb(path);
    ASSERT_TRUE(db) << db.error().text();
    // Makes a layout 5 file out of a current one: the column goes, and the version is set back so
    // that the next open has an upgrade to do.
    exec(*db, "ALTER TABLE job_runs DROP COLUMN in_progress; PRAGMA user_version = 5;");
    for (const auto& r : rows) {
      // The rows go into an empty table in the order of the array, so row i gets run ID i + 1.
      auto insert = aw::execute(*db,
                                "INSERT INTO job_runs (job_name, action, provider, domains_json, started_at, "
                                "finished_at, duration_seconds, success, error, outcome) "
                                "VALUES ('web', 'renew', 'http', '[]', ?, ?, ?, ?, ?, ?)",
                                r.startedAt, r.finishedAt, r.duration, r.success, r.error, r.outcome);
      ASSERT_TRUE(insert) << insert.error().text();
    }
  }
  {
    auto db = aw::openStateDb(path);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(queryText(*db, "PRAGMA user_version"), std::to_string(aw::kSchemaVersion));
    // The inner ORDER BY fixes the order of the digits, one for each row: only the first run is
    // marked.
    EXPECT_EQ(
        queryText(*db, "SELECT group_concat(in_progress, '') FROM (SELECT in_progress FROM job_runs ORDER BY run_id)"),
        "100000");
  }
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    auto got = aw::readJobRunById(awtest::OneShotDb(path), static_cast<int64_t>(i) + 1);
    ASSERT_TRUE(got) << got.error().text();
    // The error text of the reserved row must survive too, although the new column now carries its
    // meaning.
    EXPECT_EQ(got->error, rows[i].error) << "read back as it was shown before";
    // Compared as text, so the nine digits after the second in the first row must survive the
    // reading and writing back.
    EXPECT_EQ(aw::formatZonedTime(got->finishedAt), rows[i].finishedAt);
  }
  std::vector<int64_t> finished;
  // The callback is handed each run that gets closed and records its ID.
  auto left = aw::finishRunsLeftInProgress(awtest::OneShotDb(path), aw::utcTime(aw::SysTime{}), "interrupted",
                                           [&](const aw::JobState& r) -> aw::Result<void> {
                                             finished.push_back(r.runId);
                                             return {};
                                           });
  ASSERT_TRUE(left) << left.error().text();
  // Run 2 failed with the very same text and is not picked up: the mark decides, not the error.
  EXPECT_EQ(finished, std::vector<int64_t>{1});
}

TEST(openStateDb, FailuresAreReportedWithoutTouchingFiles) {
  TempDir dir;
  // A plain file stands where a directory is needed, so creating the parent directory fails before
  // SQLite is asked for anything.
  dir.write("plain", "not a directory");
  auto db = aw::openStateDb(dir.path("plain/state.db"));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text(),
            "state database " + dir.path("plain/state.db") + ": mkdir " + dir.path("plain") + ": not a directory");

  // A full page of x has no SQLite header. The file must stay as it was byte for byte, since it
  // may be something else the user pointed to by mistake.
  std::string junk(4096, 'x');
  dir.write("junk.db", junk);
  db = aw::openStateDb(dir.path("junk.db"));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text(), "state database " + dir.path("junk.db") + ": file is not a database");
  EXPECT_EQ(dir.read("junk.db"), junk);
}

TEST(openStateDb, ManyProcessesCreatingTheSameNewFileAllSucceed) {
  TempDir dir;
  // Each round uses a directory that does not exist yet, so the 8 processes compete over making
  // the directory as well as the file and its schema.
  constexpr int kRounds = 5, kProcs = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::string path = dir.path("round" + std::to_string(round) + "/state.db");
    // Nothing is ever written to this pipe. A read on it returns once every copy of the write end
    // is closed, which happens when the parent closes its own after the last fork.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child must close its copy of the write end first, or its own read would never return.
      // It leaves through _exit, which runs no destructors or exit handlers, so the parent's
      // TempDir and the test runner are not torn down from the child.
      if (pid == 0) {
        ::close(gate[1]);
        char c;
        (void)::read(gate[0], &c, 1);  // all start together when the gate closes
        ::_exit(aw::openStateDb(path) ? 0 : 1);
      }
      pids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // Every child is waited for, so none is still working on the directory when the next round
    // starts.
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // A child ended by a signal has no exit status and counts as a failure too.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
  }
}

TEST(TableHasColumn, MissingTableHasNoColumns) {
  TempDir dir;
  auto db = aw::openStateDb(dir.path("s.db"));
  ASSERT_TRUE(db);
  EXPECT_EQ(aw::tableHasColumn(*db, "jobs", "id"), true);
  // The name is compared with its case, although SQLite itself ignores case in column names.
  EXPECT_EQ(aw::tableHasColumn(*db, "jobs", "ID"), false);
  // A missing table gives false, not an error, so a caller can ask without checking for the table
  // first.
  EXPECT_EQ(aw::tableHasColumn(*db, "no_such_table", "id"), false);
  ASSERT_TRUE(aw::ensureColumn(*db, "jobs", "extra", "TEXT NOT NULL DEFAULT 'x'"));
  // Adding the same column again succeeds and changes nothing; a bare ALTER TABLE would fail on
  // the duplicate name, and each open would need to know what earlier ones did.
  ASSERT_TRUE(aw::ensureColumn(*db, "jobs", "extra", "TEXT NOT NULL DEFAULT 'x'"));
  EXPECT_EQ(aw::tableHasColumn(*db, "jobs", "extra"), true);
}

TEST(NotFound, WrapsTheSentinelAndNoRows) {
  aw::Error e = aw::notFound(aw::ErrSecretNotFound);
  EXPECT_EQ(e.text(), "secret not found: sql: no rows in result set");
  EXPECT_TRUE(e.is(aw::ErrSecretNotFound));
  EXPECT_TRUE(e.is(aw::ErrNoRows));
  // Sharing the no-rows cause does not make the sentinels of different kinds match one another.
  EXPECT_FALSE(e.is(aw::ErrJobNotFound));
  // Added context goes in front of the text and keeps the chain, so callers further up can still
  // test for the sentinel.
  aw::Error wrapped = aw::wrap("history failed", e);
  EXPECT_EQ(wrapped.text(), "history failed: secret not found: sql: no rows in result set");
  EXPECT_TRUE(wrapped.is(aw::ErrSecretNotFound));
}

}  // namespace
