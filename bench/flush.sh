#!/usr/bin/env bash
# Benchmark of `events flush`: 2,000 pending events delivered to one local
# receiver on 127.0.0.1 that answers every request with 204 over HTTP/1.1
# keep-alive (bench/receiver.py). Prints the median and best time of one flush
# and the events delivered per second.
#
#   bash bench/flush.sh                  builds $BENCH_BUILD_DIR (build-release) first
#   ACMEWRIGHT_BIN=path bash bench/flush.sh   uses that binary instead
#   RUNS=10 EVENTS=2000 bash bench/flush.sh
#
# Every run starts from the same spool: all events pending, no attempt rows.
# Uses hyperfine when it is installed, else times the runs itself.
#
# Then (DRAIN=1, the default; DRAIN=0 skips it) the drain: 10,000 events
# (DRAIN_EVENTS) to a receiver that answers each request after 200 ms
# (DRAIN_DELAY_MS), delivered by successive `events flush` runs with the
# flush timer's settings (--seconds 240, delivery_concurrency 4): prints the
# flushes it took and their time in all, which must stay within 600 s.
set -euo pipefail
cd "$(dirname "$0")/.."

EVENTS=${EVENTS:-2000}
RUNS=${RUNS:-5}
PYTHON=python3
[ -x /usr/bin/python3 ] && PYTHON=/usr/bin/python3

if [ -z "${ACMEWRIGHT_BIN:-}" ]; then
  build=${BENCH_BUILD_DIR:-build-release}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DACMEWRIGHT_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target acmewright >/dev/null
  ACMEWRIGHT_BIN=$PWD/$build/acmewright
fi

work=$(mktemp -d)
receiver_pid=""
cleanup() {
  if [ -n "$receiver_pid" ]; then kill "$receiver_pid" 2>/dev/null || true; wait "$receiver_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/config.json" <<JSON
{"global":{"state_db":"$work/state/acmewright.db","log_file":"$work/acmewright.log",
"lock_file":"$work/acmewright.lock","secret_key_file":"$work/secret.key","systemd_dir":"$work/systemd",
"lego_path":"$work/lego"}}
JSON
export ACMEWRIGHT_CONFIG_PATH="$work/config.json"

"$PYTHON" bench/receiver.py "$work/port" "$work/count" &
receiver_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

"$ACMEWRIGHT_BIN" events targets add bench --url "http://127.0.0.1:$port/hook" --producer-id bench \
  --secret-file "$work/bench.secret"
"$ACMEWRIGHT_BIN" events subscriptions add all --target bench
"$PYTHON" bench/make_events.py "$work/state/acmewright.db" "$EVENTS"

reset_spool="$PYTHON bench/make_events.py --reset $work/state/acmewright.db"
flush="$ACMEWRIGHT_BIN events flush --limit $EVENTS"

# One run outside the measurement: the secret file is made and every event must arrive.
out=$(eval "$flush")
[ "$out" = "delivered $EVENTS event(s), failed 0 event(s)" ] || { echo "unexpected flush output: $out" >&2; exit 1; }

if command -v hyperfine >/dev/null; then
  hyperfine --style basic --runs "$RUNS" --prepare "$reset_spool" --export-json "$work/result.json" "$flush" >&2
  read -r median best < <("$PYTHON" -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print(r["median"], r["min"])' "$work/result.json")
else
  times=()
  for _ in $(seq 1 "$RUNS"); do
    eval "$reset_spool"
    start=$(date +%s.%N)
    eval "$flush" >/dev/null
    end=$(date +%s.%N)
    times+=("$("$PYTHON" -c "print($end - $start)")")
  done
  read -r median best < <("$PYTHON" -c 'import statistics,sys; t=[float(x) for x in sys.argv[1:]]; print(statistics.median(t), min(t))' "${times[@]}")
fi

kill "$receiver_pid"
wait "$receiver_pid" 2>/dev/null || true
receiver_pid=""
received=$(cat "$work/count")
expected=$((EVENTS * (RUNS + 1)))
[ "$received" -ge "$expected" ] || { echo "receiver got $received requests, expected $expected" >&2; exit 1; }

"$PYTHON" -c "import sys; m=float(sys.argv[1]); b=float(sys.argv[2]); n=int(sys.argv[3]); print(f'events flush --limit {n}: median {m*1000:.0f} ms = {n/m:.0f} events/s; best {b*1000:.0f} ms = {n/b:.0f} events/s')" "$median" "$best" "$EVENTS"

if [ "${DRAIN:-1}" = 1 ]; then
  drain_events=${DRAIN_EVENTS:-10000}
  rm -rf "$work/state" "$work/port" "$work/count"
  "$PYTHON" bench/receiver.py "$work/port" "$work/count" "${DRAIN_DELAY_MS:-200}" &
  receiver_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  port=$(cat "$work/port")
  "$ACMEWRIGHT_BIN" events targets add slow --url "http://127.0.0.1:$port/hook" --producer-id bench \
    --secret-file "$work/bench.secret"
  "$ACMEWRIGHT_BIN" events subscriptions add all --target slow
  "$PYTHON" bench/make_events.py "$work/state/acmewright.db" "$drain_events"
  flushes=0
  start=$(date +%s.%N)
  while [ "$(sqlite3 "$work/state/acmewright.db" "SELECT count(*) FROM events WHERE delivery_status <> 'delivered'")" -gt 0 ]; do
    "$ACMEWRIGHT_BIN" events flush >/dev/null
    flushes=$((flushes + 1))
    [ "$flushes" -le 10 ] || { echo "the drain did not end after 10 flushes" >&2; exit 1; }
  done
  end=$(date +%s.%N)
  "$PYTHON" -c "import sys; t=float(sys.argv[2])-float(sys.argv[1]); n=int(sys.argv[3]); print(f'drain of {n} events at {sys.argv[5]} ms per answer: {sys.argv[4]} flush(es), {t:.0f} s of flushing in all ({n/t:.1f} events/s)')" \
    "$start" "$end" "$drain_events" "$flushes" "${DRAIN_DELAY_MS:-200}"
fi
