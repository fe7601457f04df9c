#!/usr/bin/env bash
# Spool benchmark: `events list --limit 50` and `events flush` with nothing
# owed at 10,000 events and at 1,000,000 events with 1,000,000 runs
# (bench/make_spool.sql.sh), with the default retention (90 days: every
# event is kept, 90 % of them delivered 60 days ago, so the flush's retention
# pass finds nothing to remove), and the state database file before and
# after the retention pass over those 90 % (`events purge --older-than 30
# --yes`, what the flush and check services do a bounded share of at each
# start). Prints each median and the ratios the
# design holds to:
#   1 M / 10 k for each command   (at most 2)
#   file after / file before      (at most 0.40)
#   bash bench/spool.sh           EVENTS_SMALL=10000 EVENTS_LARGE=1000000 RUNS_LARGE=1000000
set -euo pipefail
cd "$(dirname "$0")/.."

command -v hyperfine >/dev/null && command -v sqlite3 >/dev/null || {
  echo "bench needs hyperfine and sqlite3 (apt-get install hyperfine sqlite3)" >&2
  exit 1
}
build=${BENCH_BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DACMEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target acmewright >/dev/null
bin=$PWD/$build/acmewright
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A store in $1 with $2 events and $3 runs, one target and subscription, nothing owed.
make_store() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/config.json" <<JSON
{"global":{"state_db":"$dir/state.db","log_file":"$dir/run.log","lock_file":"$dir/run.lock",
"secret_key_file":"$dir/secret.key","systemd_dir":"$dir/units","lego_path":"$dir/lego","env_file":"$dir/none.env"}}
JSON
  "$bin" --config "$dir/config.json" events targets add hook --url "http://127.0.0.1:9/hook" --producer-id bench \
    --secret-file "$dir/hook.secret" >/dev/null
  "$bin" --config "$dir/config.json" events subscriptions add all --target hook >/dev/null
  bash bench/make_spool.sql.sh "$dir/state.db" "$2" "$3" >/dev/null
}

size_of() {
  sqlite3 "$1" "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null 2>&1
  stat -c %s "$1"
}

small=${EVENTS_SMALL:-10000}
large=${EVENTS_LARGE:-1000000}
make_store "$work/small" "$small" "$small"
make_store "$work/large" "$large" "${RUNS_LARGE:-1000000}"
declare -A med
for s in small large; do
  cfg=$work/$s/config.json
  hyperfine -N --warmup 3 --min-runs 15 --export-json "$work/$s.json" \
    "$bin --config $cfg events list --limit 50" "$bin --config $cfg events flush" >/dev/null
  read -r med[$s.list] med[$s.flush] < <(python3 -c '
import json, sys
print(" ".join("%.6f" % x["median"] for x in json.load(open(sys.argv[1]))["results"]))' "$work/$s.json")
done
printf '%-34s %12s %12s %8s\n' "command" "$small ev" "$large ev" "ratio"
for c in list flush; do
  name=$([ "$c" = list ] && echo "events list --limit 50" || echo "events flush (nothing owed)")
  printf '%-34s %10.2fms %10.2fms %8.2f\n' "$name" "$(echo "${med[small.$c]} * 1000" | bc -l)" \
    "$(echo "${med[large.$c]} * 1000" | bc -l)" "$(echo "${med[large.$c]} / ${med[small.$c]}" | bc -l)"
done

db=$work/large/state.db
before=$(size_of "$db")
start=$(date +%s.%N)
"$bin" --config "$work/large/config.json" events purge --older-than 30 --yes
end=$(date +%s.%N)
after=$(size_of "$db")
printf 'retention pass: %.1f s; file %.1f MB -> %.1f MB = %.2f of before\n' "$(echo "$end - $start" | bc -l)" \
  "$(echo "$before / 1048576" | bc -l)" "$(echo "$after / 1048576" | bc -l)" "$(echo "$after / $before" | bc -l)"
