// A state database written by an earlier layout is brought up to date by the
// first command that opens it; later commands find it current and do no
// schema work at all.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sandbox.hpp"
#include "store/state_db.hpp"
#include "support/receiver.hpp"

namespace awtest {
namespace {

// The layout this build writes, as sqlite3 prints user_version.
const std::string kLayout = std::to_string(aw::kSchemaVersion);

std::string sql(const Sandbox& sb, const std::string& statements) {
  auto r = runProgram({"sqlite3", sb.statePath(), statements}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The layout of the releases before job IDs: jobs keyed by name, runs and
// events without a job_id, no aliases, no recorded layout version.
void writeOldLayout(const Sandbox& sb) {
  sb.write("state/.keep", "");
  sql(sb, R"sql(
    CREATE TABLE jobs (name TEXT PRIMARY KEY, email TEXT NOT NULL DEFAULT '', provider TEXT NOT NULL,
      domains_json TEXT NOT NULL, dns_resolvers_json TEXT NOT NULL DEFAULT '[]', http_webroot TEXT NOT NULL DEFAULT '',
      days INTEGER NOT NULL DEFAULT 0, keep_going INTEGER NOT NULL DEFAULT 0, extra_args_json TEXT NOT NULL DEFAULT '[]',
      enabled INTEGER NOT NULL DEFAULT 1, schedule TEXT NOT NULL DEFAULT '', on_calendar TEXT NOT NULL DEFAULT '',
      created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE job_runs (run_id INTEGER PRIMARY KEY AUTOINCREMENT, job_name TEXT NOT NULL, action TEXT NOT NULL,
      provider TEXT NOT NULL, domains_json TEXT NOT NULL, started_at TEXT NOT NULL, finished_at TEXT NOT NULL,
      duration_seconds INTEGER NOT NULL, success INTEGER NOT NULL, error TEXT NOT NULL DEFAULT '');
    INSERT INTO jobs (name, provider, domains_json) VALUES ('web', 'http', '["web.example.com"]'),
      ('api', 'http', '["api.example.com"]');
    INSERT INTO job_runs (job_name, action, provider, domains_json, started_at, finished_at, duration_seconds, success)
      VALUES ('web', 'renew', 'http', '["web.example.com"]', '2025-03-01T08:00:00Z', '2025-03-01T08:00:05Z', 5, 1);
  )sql");
}

TEST(SchemaUpgrade, FirstCommandMigratesAndLaterOnesSkipTheSchemaWork) {
  Sandbox sb;
  writeOldLayout(sb);
  auto first = sb.run({"status", "--json"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("\"duration_seconds\": 5"), std::string::npos) << first.out;
  EXPECT_EQ(sql(sb,
                "PRAGMA user_version; SELECT group_concat(name || '=' || id) FROM (SELECT * FROM jobs ORDER BY id);"
                "SELECT job_id FROM job_runs;"),
            kLayout + "\nweb=1,api=2\n1\n");

  // Remove something the schema script would create again: a current file is left alone.
  sql(sb, "DROP INDEX idx_job_runs_newest;");
  for (const auto& args : std::vector<std::vector<std::string>>{{"status"}, {"jobs", "list"}, {"history"}}) {
    auto r = sb.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(sql(sb, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_job_runs_newest';"), "0\n");

  // A file that claims an older layout gets the schema work again.
  sql(sb, "PRAGMA user_version = 0;");
  ASSERT_EQ(sb.run({"status"}).status, 0);
  EXPECT_EQ(sql(sb, "PRAGMA user_version; SELECT count(*) FROM sqlite_master WHERE name = 'idx_job_runs_newest';"),
            kLayout + "\n1\n");
}

// The oldest layout knew a run in progress only by its row's shape (it ended
// when it started, took no time, did not succeed): after the upgrade api's
// reserved run is in progress and web's run that failed with the same text is
// finished, so check reads web's failure and no run of api.
TEST(SchemaUpgrade, ReservedRunsOfTheOldestLayoutStayInProgress) {
  Sandbox sb;
  writeOldLayout(sb);
  sql(sb, R"sql(
    INSERT INTO job_runs (job_name, action, provider, domains_json, started_at, finished_at, duration_seconds, success,
      error) VALUES ('web', 'renew', 'http', '["web.example.com"]', '2025-03-02T08:00:00Z', '2025-03-02T08:00:04Z', 4, 0,
      'run in progress'),
      ('api', 'run', 'http', '["api.example.com"]', '2025-03-02T09:00:00.5Z', '2025-03-02T09:00:00.5Z', 0, 0,
      'run in progress');
  )sql");
  auto r = sb.run({"check"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out,
            "ACMEWRIGHT CRITICAL - 2 jobs: 1 critical, 1 ok | 'api'=U 'web'=U\n"
            "CRITICAL: web: certificate missing; last run failed: run in progress\n");
  EXPECT_EQ(sql(sb, "SELECT run_id || '=' || in_progress FROM job_runs ORDER BY run_id;"), "1=0\n2=0\n3=1\n");
  auto history = sb.run({"history", "--json"});
  ASSERT_EQ(history.status, 0) << history.err;
  auto runs = aw::json::parse(history.out);
  ASSERT_EQ(runs.size(), 3u) << history.out;
  for (size_t i : {0u, 1u}) {
    EXPECT_EQ(runs[i]["error"], "run in progress") << i;
    EXPECT_EQ(runs[i]["success"], false) << i;
  }
  EXPECT_EQ(runs[0]["job_name"], "api");
  EXPECT_EQ(runs[0]["finished_at"], "2025-03-02T09:00:00.5Z");
}

TEST(SchemaUpgrade, EightProcessesOpeningAnOldFileTogetherAllSucceed) {
  Sandbox sb;
  writeOldLayout(sb);
  std::vector<std::unique_ptr<BackgroundRun>> runs;
  for (int i = 0; i < 8; ++i) runs.push_back(sb.start({"jobs", "list"}));
  for (auto& run : runs) {
    auto r = run->wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("web"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("api"), std::string::npos) << r.out;
  }
  EXPECT_EQ(sql(sb, "PRAGMA user_version; SELECT count(*) FROM jobs; SELECT job_id FROM job_runs;"),
            kLayout + "\n2\n1\n");
}

// A file of the layout before each target kept its own delivery state:
// pending events are delivered once after the upgrade.
TEST(SchemaUpgrade, EventsOfTheLayoutBeforeTargetStatesAreDeliveredOnce) {
  Sandbox sb;
  Receiver rx(sb.dir());
  ASSERT_EQ(sb.run({"events", "targets", "add", "hook", "--url", rx.url("/ok"), "--producer-id", "p", "--secret-file",
                    sb.path("hook.secret")})
                .status,
            0);
  ASSERT_EQ(sb.run({"events", "subscriptions", "add", "all", "--target", "hook"}).status, 0);
  sql(sb, R"sql(
    DROP TABLE event_target_deliveries;
    PRAGMA user_version = 1;
    INSERT INTO events (event_id, job_name, run_id, event_type, status, severity, fingerprint, message, payload_json,
      delivery_status, attempt_count, last_error, created_at)
      VALUES ('acmewright-web-1', 'web', 1, 'acmewright.job_failed', 'error', 'error', 'f', 'm', '{"a":1}',
              'failed', 3, 'event delivery failed: HTTP 500', '2025-03-01T08:00:00Z'),
             ('acmewright-web-2', 'web', 2, 'acmewright.job_failed', 'error', 'error', 'f', 'm', '{"a":2}',
              'delivered', 1, '', '2025-03-01T08:00:01Z');
  )sql");
  auto r = sb.run({"events", "flush"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "delivered 1 event(s), failed 0 event(s)\n");
  EXPECT_EQ(sql(sb, "PRAGMA user_version; SELECT count(*) FROM event_target_deliveries WHERE delivered = 1;"),
            kLayout + "\n1\n");
  r = sb.run({"events", "flush"});
  EXPECT_EQ(r.out, "delivered 0 event(s), failed 0 event(s)\n");
  ASSERT_EQ(rx.requests().size(), 1u);
  EXPECT_EQ(rx.requests()[0].body, "{\"a\":1}");
}

// A file of the layout that marked an event delivered as soon as one target
// took it: the events some target still owes read undelivered again.
TEST(SchemaUpgrade, EventsATargetStillOwesAreNoLongerDelivered) {
  Sandbox sb;
  expectOK(sb.run({"events", "targets", "list"}), "NAME  ENABLED  URL  PRODUCER  SECRET_FILE  UPDATED\n");
  sql(sb, R"sql(
    PRAGMA user_version = 6;
    INSERT INTO events (event_id, job_name, run_id, event_type, status, severity, fingerprint, message, payload_json,
      delivery_status, attempt_count, created_at, delivered_at)
      VALUES ('acmewright-web-1', 'web', 1, 'acmewright.job_failed', 'error', 'error', 'f', 'm', '{}',
              'delivered', 2, '2025-03-01T08:00:00Z', '2025-03-01T08:00:05Z'),
             ('acmewright-web-2', 'web', 2, 'acmewright.job_failed', 'error', 'error', 'f', 'm', '{}',
              'delivered', 1, '2025-03-01T08:00:01Z', '2025-03-01T08:00:06Z'),
             ('acmewright-web-3', 'web', 3, 'acmewright.job_failed', 'error', 'error', 'f', 'm', '{}',
              'delivered', 1, '2025-03-01T08:00:02Z', '2025-03-01T08:00:07Z');
    INSERT INTO event_target_deliveries (event_id, target_name, delivered, attempt_count)
      VALUES ('acmewright-web-1', 'ops', 0, 1), ('acmewright-web-1', 'team', 1, 1),
             ('acmewright-web-2', 'ops', 0, 0), ('acmewright-web-2', 'team', 1, 1);
  )sql");
  auto r = sb.run({"events", "list", "--pending"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sql(sb, "PRAGMA user_version; SELECT event_id || ' ' || delivery_status FROM events ORDER BY event_id;"),
            kLayout + "\nacmewright-web-1 failed\nacmewright-web-2 pending\nacmewright-web-3 delivered\n");
  EXPECT_NE(r.out.find("acmewright-web-1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("acmewright-web-2"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("acmewright-web-3"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace awtest
