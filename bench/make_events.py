#!/usr/bin/env python3
"""Spools COUNT pending run events into the state database DB, shaped like the
events acmewright builds itself (one failed run of job "bench-N" each), or
with --reset makes every spooled event pending again and drops the attempts
and what each target delivered.

  make_events.py DB COUNT
  make_events.py --reset DB
"""

import datetime
import json
import sqlite3
import sys


def main(db_path, count):
    db = sqlite3.connect(db_path)
    start = datetime.datetime(2025, 3, 1, 8, 0, 0, tzinfo=datetime.timezone.utc)
    rows = []
    for i in range(1, count + 1):
        job = f"bench-{i % 20}"
        event_id = f"acmewright-{job}-{i}"
        finished = start + datetime.timedelta(seconds=i)
        created = finished.strftime("%Y-%m-%dT%H:%M:%S") + f".{i:06d}Z"
        message = f"acmewright renew failed for {job}"
        payload = json.dumps({
            "event_type": "acmewright.job_failed",
            "fingerprint": f"acmewright:{job}",
            "message": message,
            "occurred_at": finished.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "producer_event_id": event_id,
            "raw": {"action": "renew", "duration_seconds": 12, "error": "lego exited with status 1",
                    "provider": "http", "run_id": i},
            "severity": "error",
            "source_instance": "bench-host",
            "source_system": "acmewright",
            "status": "error",
            "subject": {"domains": [f"{job}.example.com", f"www.{job}.example.com"], "kind": "job", "name": job},
        }, separators=(",", ":"), sort_keys=True)
        rows.append((event_id, 0, job, i, "acmewright.job_failed", "error", "error", f"acmewright:{job}", message,
                     payload, "pending", created))
    db.executemany(
        "INSERT OR IGNORE INTO events (event_id, job_id, job_name, run_id, event_type, status, severity, "
        "fingerprint, message, payload_json, delivery_status, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", rows)
    db.commit()
    db.close()


def reset(db_path):
    db = sqlite3.connect(db_path)
    db.executescript("UPDATE events SET delivery_status = 'pending', attempt_count = 0, last_error = '', "
                     "delivered_at = ''; DELETE FROM event_delivery_attempts; "
                     "DELETE FROM event_target_deliveries;")
    db.close()


if __name__ == "__main__":
    if sys.argv[1] == "--reset":
        reset(sys.argv[2])
    else:
        main(sys.argv[1], int(sys.argv[2]))
