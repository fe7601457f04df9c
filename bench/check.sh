#!/usr/bin/env bash
# Whole-command speed of `acmewright check --textfile` over COUNT (default
# 1000) enabled jobs, each with its certificate made with openssl in lego's
# layout (bench/make-certificates.sh: every tenth expired, every tenth after it
# ending within 30 days) and a year of daily runs in the state database, timed
# with hyperfine after a first check has announced every threshold. The goal
# is under 0.5 s. acmewright runs from a Release build (BUILD_DIR, default
# build-release, configured and built here). Nothing leaves the machine.
# Usage: bench/check.sh [COUNT]      (BENCH_REALTIME=1: a real-time priority, as root)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-1000}
[[ $count =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/check.sh [COUNT]" >&2; exit 1; }
build=${BUILD_DIR:-$root/build-release}

for tool in hyperfine openssl python3 cmake ninja; do
  command -v "$tool" > /dev/null || { echo "missing tool: $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done

echo "== Release build in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DACMEWRIGHT_TESTS=OFF > /dev/null
cmake --build "$build" --target acmewright -j2 > /dev/null
bin="$build/acmewright"

work=$(mktemp -d "${TMPDIR:-/tmp}/acmewright-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# hyperfine runs the command without a shell, split at blanks.
case $work$build in *[[:space:]]*) echo "paths with blanks are not supported: $work $build" >&2; exit 1 ;; esac

echo "== making $count certificates with openssl"
bash "$root/bench/make-certificates.sh" "$work/lego" "$count"

cat > "$work/config.json" <<JSON
{"global":{
  "lego_bin":"/bin/false",
  "lego_path":"$work/lego",
  "log_file":"$work/acmewright.log",
  "lock_file":"$work/run/acmewright.lock",
  "env_file":"$work/acmewright.env",
  "state_db":"$work/state/acmewright.db",
  "secret_key_file":"$work/secret.key",
  "systemd_dir":"$work/systemd",
  "renewal_info":false
}}
JSON
# One job per certificate, named after its file as lego names it with
# --filename; a wildcard's file ("_.name") is renamed, since a job name starts
# with a letter or digit.
python3 - "$work/lego/certificates" > "$work/jobs.json" <<'PY'
import json, os, sys
d = sys.argv[1]
jobs = []
for f in sorted(os.listdir(d)):
    if not f.endswith(".crt") or f.endswith(".issuer.crt"):
        continue
    name, domain = f[:-4], f[:-4]
    if name.startswith("_."):
        domain = "*." + name[2:]
        name = "wildcard." + name[2:]
        os.rename(os.path.join(d, f), os.path.join(d, name + ".crt"))
    jobs.append({"name": name, "provider": "http", "domains": [domain], "http_webroot": "/var/www/html"})
print(json.dumps({"jobs": jobs}))
PY
"$bin" --config "$work/config.json" jobs import "$work/jobs.json" > /dev/null

# A year of daily runs per job, every twentieth failed, written in one transaction.
python3 - "$work/state/acmewright.db" <<'PY'
import sqlite3, sys
from datetime import datetime, timedelta, timezone
db = sqlite3.connect(sys.argv[1])
jobs = db.execute("SELECT id, name, domains_json FROM jobs").fetchall()
start = datetime.now(timezone.utc) - timedelta(days=365)
rows = []
for day in range(365):
    t = start + timedelta(days=day)
    for i, (job_id, name, domains) in enumerate(jobs):
        finished = (t + timedelta(seconds=i)).strftime("%Y-%m-%dT%H:%M:%SZ")
        failed = (day + i) % 20 == 0
        rows.append((job_id, name, "renew", "http", domains, finished, finished, 3, 0 if failed else 1,
                     "lego exited with status 1" if failed else ""))
db.executemany("INSERT INTO job_runs (job_id, job_name, action, provider, domains_json, started_at, finished_at, "
               "duration_seconds, success, error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
db.commit()
print(f"{len(rows)} runs of {len(jobs)} jobs")
PY

cmd="$bin --config $work/config.json check --textfile $work/metrics/acmewright.prom"
mkdir -p "$work/metrics"
# The first check announces every threshold passed; the timed ones find them announced.
first=$($cmd | head -1 || true)
echo "first check: ${first%% |*}"
echo "events spooled: $("$bin" --config "$work/config.json" events list --limit 100000 | tail -n +2 | wc -l)"
echo "metrics: $(grep -c '^[a-z]' "$work/metrics/acmewright.prom") samples"

echo "== machine"
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(uname -sr)"
echo "$(openssl version | cut -d' ' -f1-2), $(hyperfine --version), load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== hyperfine"
rt=()
if [ "${BENCH_REALTIME:-0}" = 1 ]; then rt=(chrt -f 50); fi
# check exits 1 or 2 while some certificates need attention, as a plugin does.
"${rt[@]}" hyperfine -N -i --warmup 3 --min-runs 20 --export-json "$work/times.json" -n check "$cmd"

python3 - "$work/times.json" "$count" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
verdict = "meets" if r["mean"] < 0.5 else "MISSES"
print(f"acmewright check over {sys.argv[2]} jobs: {r['mean'] * 1000:.1f} ms mean, {r['median'] * 1000:.1f} ms median, "
      f"{r['max'] * 1000:.1f} ms max ({verdict} the goal of 500 ms)")
PY
