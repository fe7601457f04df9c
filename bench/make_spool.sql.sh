#!/usr/bin/env bash
# Fills the state database $1 (made by acmewright, current schema) with
# $2 events and $3 runs over 10,000 jobs, as a host that has spooled them:
# every event delivered to the one target "hook" with one attempt, 90 % of
# them delivered 60 days ago and the rest within the last day, the runs
# spread over the last 300 days. Used by bench/spool.sh.
set -euo pipefail
db=$1 events=$2 runs=$3
sqlite3 "$db" <<SQL
PRAGMA journal_mode = WAL;
PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO jobs (id, name, provider, domains_json, schedule)
  SELECT i, 'job-' || i, 'http', '["job-' || i || '.example.org"]', '03:15' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $runs)
INSERT INTO job_runs (job_id, job_name, action, provider, domains_json, started_at, finished_at, duration_seconds,
                      success, error, outcome)
  SELECT i % 10000 + 1, 'job-' || (i % 10000 + 1), 'renew', 'http', '["job.example.org"]',
         strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || (300 - i * 300 / $runs) || ' days'),
         strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || (300 - i * 300 / $runs) || ' days'), 12,
         i % 13 <> 0, CASE WHEN i % 13 = 0 THEN 'lego failed: exit status 1' ELSE '' END, 'renewed' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $events)
INSERT INTO events (event_id, job_id, job_name, run_id, event_type, status, severity, fingerprint, message,
                    payload_json, delivery_status, attempt_count, created_at, delivered_at)
  SELECT 'acmewright-job-' || (i % 10000 + 1) || '-' || i, i % 10000 + 1, 'job-' || (i % 10000 + 1), i,
         'acmewright.job_succeeded', 'succeeded', 'info', printf('%064d', i), 'renewal succeeded',
         '{"event_type":"acmewright.job_succeeded","producer_event_id":"acmewright-job-' || i ||
           '","job":{"name":"job-' || (i % 10000 + 1) || '","domains":["job.example.org","www.job.example.org"]},' ||
           '"run":{"action":"renew","outcome":"renewed","duration_seconds":12},"host":"web-01.example.org",' ||
           '"certificate":{"sha256":"' || printf('%064d', i) || '","not_after":"2027-04-01T00:00:00Z",' ||
           '"issuer":"(STAGING) Pretend Pear X1"},"message":"renewal succeeded","severity":"info"}',
         'delivered', 1,
         strftime('%Y-%m-%dT%H:%M:%SZ', 'now', CASE WHEN i % 10 = 0 THEN '-1 hours' ELSE '-61 days' END),
         strftime('%Y-%m-%dT%H:%M:%SZ', 'now', CASE WHEN i % 10 = 0 THEN '-1 hours' ELSE '-60 days' END) FROM n;
INSERT INTO event_delivery_attempts (event_id, attempted_at, success, status_code)
  SELECT event_id, delivered_at, 1, 204 FROM events;
INSERT INTO event_target_deliveries (event_id, target_name, delivered, attempt_count)
  SELECT event_id, 'hook', 1, 1 FROM events;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
SQL

