#!/usr/bin/env python3
"""Makes a state database of N jobs x R runs each x E events for the benchmarks.

The schema is the real one: the database is created by running the acmewright
binary once against an empty file, then filled here in one transaction with
rows shaped like a busy host's (realistic names and domains, about 8 % failed
runs, a few runs still in progress, events of the last runs).

usage: gen_state.py BINARY DIR JOBS RUNS EVENTS
Writes DIR/config.json and DIR/state.db (replacing them).
"""
import json, os, random, subprocess, sys
import sqlite3
from datetime import datetime, timedelta, timezone

binary, root, jobs, runs, events = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
os.makedirs(root, exist_ok=True)
db_path = os.path.join(root, "state.db")
for suffix in ("", "-wal", "-shm"):
    if os.path.exists(db_path + suffix):
        os.remove(db_path + suffix)
config = {"global": {"state_db": db_path, "lego_path": os.path.join(root, "lego"),
                     "log_file": os.path.join(root, "run.log"), "lock_file": os.path.join(root, "run.lock"),
                     "env_file": os.path.join(root, "none.env"), "secret_key_file": os.path.join(root, "secret.key"),
                     "systemd_dir": os.path.join(root, "units"), "post_hook": "true"}}
with open(os.path.join(root, "config.json"), "w") as f:
    json.dump(config, f)
# The binary creates the file with its current schema.
subprocess.run([binary, "--config", os.path.join(root, "config.json"), "jobs", "list"], check=True,
               stdout=subprocess.DEVNULL)

rng = random.Random(42)
words = ["shop", "api", "mail", "www", "cdn", "auth", "blog", "docs", "status", "git", "vpn", "admin"]
tlds = ["example.com", "example.org", "example.net", "acme-corp.test", "widgets.test"]
start = datetime(2025, 1, 1, tzinfo=timezone.utc)
con = sqlite3.connect(db_path)
con.execute("BEGIN")
job_rows = []
for i in range(1, jobs + 1):
    base = f"{rng.choice(words)}-{i}.{rng.choice(tlds)}"
    provider = rng.choice(["http", "godaddy", "liquidweb"])
    domains = [base] + ([f"www.{base}"] if rng.random() < 0.5 else []) + ([f"*.{base}"] if provider != "http" and rng.random() < 0.3 else [])
    name = f"{base.split('.')[0]}"
    job_rows.append((i, name, f"admin@{base.split('.', 1)[1]}", provider, json.dumps(domains, separators=(",", ":")),
                     "[]", "/var/www/html" if provider == "http" else "", 0, "[]", 1,
                     f"{rng.randrange(24):02d}:{rng.randrange(60):02d}", ""))
con.executemany("INSERT INTO jobs (id, name, email, provider, domains_json, dns_resolvers_json, http_webroot, days,"
                " extra_args_json, enabled, schedule, on_calendar) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", job_rows)

def stamp(t):
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{t.microsecond:06d}".rstrip("0").ljust(1, "0") + "Z"

run_rows = []
for job in job_rows:
    jid, name, _, provider, domains = job[0], job[1], job[2], job[3], job[4]
    t = start + timedelta(minutes=rng.randrange(1440))
    for r in range(runs):
        t += timedelta(days=1, seconds=rng.randrange(600))
        dur = rng.randrange(3, 90)
        ok = rng.random() >= 0.08
        in_progress = r == runs - 1 and rng.random() < 0.002
        err = "" if in_progress or ok else "lego failed: exit status 1"
        fin = t if in_progress else t + timedelta(seconds=dur)
        run_rows.append((jid, name, "renew" if r else "run", provider, domains, stamp(t), stamp(fin),
                         0 if in_progress else dur, 1 if ok and not in_progress else 0, err,
                         1 if in_progress else 0))
# Runs are stored in the order they happen (every job's timer fires once a
# day), so run IDs grow with time and the newest runs of all jobs lie together.
run_rows.sort(key=lambda r: r[5])
con.executemany("INSERT INTO job_runs (job_id, job_name, action, provider, domains_json, started_at,"
                " finished_at, duration_seconds, success, error, in_progress) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                run_rows)

event_rows = []
for e in range(events):
    job = job_rows[e % len(job_rows)] if job_rows else (0, "gone", "", "http", "[]")
    ok = rng.random() >= 0.08
    t = start + timedelta(minutes=e)
    payload = json.dumps({"event_id": f"acmewright-{job[1]}-main-{e}", "type": "acmewright.job_succeeded" if ok else "acmewright.job_failed"}, sort_keys=True, separators=(",", ":"))
    event_rows.append((f"acmewright-{job[1]}-main-{e}", job[0], job[1], e + 1,
                       "acmewright.job_succeeded" if ok else "acmewright.job_failed", "succeeded" if ok else "failed",
                       "info" if ok else "error", f"fp-{e}", "run finished", payload,
                       rng.choice(["pending", "delivered", "failed"]), 1, "", stamp(t), ""))
con.executemany("INSERT INTO events (event_id, job_id, job_name, run_id, event_type, status, severity, fingerprint,"
                " message, payload_json, delivery_status, attempt_count, last_error, created_at, delivered_at)"
                " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", event_rows)
con.commit()
con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
con.close()
