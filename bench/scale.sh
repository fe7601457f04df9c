#!/usr/bin/env bash
# Scale benchmark: `status` and `jobs list` at 10,000 and 100,000 jobs (two
# runs per job), and `events flush` with nothing owed on the same stores (one
# target and subscription set up, every event delivered). Prints each
# command's median and the two ratios the design holds to:
#   status at 100,000 jobs / status at 10,000 jobs          (at most 12)
#   events flush with nothing owed / jobs list, same store  (at most 1.5)
#   bash bench/scale.sh            SIZES="10000 100000" by default
# The target's URL names a closed port on 127.0.0.1; nothing is ever sent to it.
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
runs=${RUNS_PER_JOB:-2}

declare -A status_ms
printf '%-34s %8s %10s\n' "command" "jobs" "median"
for n in ${SIZES:-10000 100000}; do
  dir=$work/$n
  python3 bench/gen_state.py "$bin" "$dir" "$n" "$runs" "$n"
  cfg=$dir/config.json
  sqlite3 "$dir/state.db" "UPDATE events SET delivery_status = 'delivered', delivered_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"
  "$bin" --config "$cfg" events targets add hook --url "http://127.0.0.1:9/hook" --producer-id bench \
    --secret-file "$dir/hook.secret" >/dev/null
  "$bin" --config "$cfg" events subscriptions add all --target hook >/dev/null
  "$bin" --config "$cfg" events flush >/dev/null
  hyperfine -N --warmup 3 --min-runs 15 --export-json "$dir/h.json" \
    "$bin --config $cfg status" "$bin --config $cfg jobs list" "$bin --config $cfg events flush" >/dev/null
  read -r st jl fl < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(" ".join("%.6f" % x["median"] for x in r))' "$dir/h.json")
  status_ms[$n]=$st
  for pair in "status:$st" "jobs list:$jl" "events flush (nothing owed):$fl"; do
    printf '%-34s %8s %9.2fms\n' "${pair%%:*}" "$n" "$(echo "${pair##*:} * 1000" | bc -l)"
  done
  printf '%-34s %8s %10.2f\n' "flush / jobs list" "$n" "$(echo "$fl / $jl" | bc -l)"
done
set -- ${SIZES:-10000 100000}
if [ "$#" -ge 2 ]; then
  printf '%-34s %8s %10.2f\n' "status $2 / status $1" "" "$(echo "${status_ms[$2]} / ${status_ms[$1]}" | bc -l)"
fi
