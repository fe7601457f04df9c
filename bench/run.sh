#!/usr/bin/env bash
# Whole-command benchmarks of the state store at 0, 1,000 and 10,000 jobs
# (100 runs per job, 10,000 events), with `sqlite3 DB 'select 1'` measured in
# the same run as the floor. Prints one table: median wall time per command
# (the median over three rounds, each timing every command in turn; ROUNDS=n)
# and size, its ratio to the floor, and the peak resident memory.
#   bash bench/run.sh            all sizes
#   SIZES="0 1000" bash bench/run.sh
# Then, with Debian's lego 4.9.1 and pebble installed (PARTS="store renew" by
# default; PARTS=renew for this part alone), a timer-driven `renew` of a job
# that is not due against pebble on 127.0.0.1: its median against the same
# lego command line run directly (at most 1.5x), and the child processes the
# renew starts, counted with strace (2: lego and the post hook).
set -euo pipefail
cd "$(dirname "$0")/.."

command -v hyperfine >/dev/null && command -v sqlite3 >/dev/null && [ -x /usr/bin/time ] || {
  echo "bench needs hyperfine, sqlite3 and /usr/bin/time (apt-get install hyperfine sqlite3 time)" >&2
  exit 1
}
build=${BENCH_BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DACMEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target acmewright >/dev/null
bin=$PWD/$build/acmewright
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS_PER_JOB:-100}
events=${EVENTS:-10000}

# The median of each command over the rounds' medians (one JSON export per round).
median() {
  python3 -c '
import json, statistics, sys
rounds = [json.load(open(f))["results"] for f in sys.argv[1:]]
print(" ".join("%.6f" % statistics.median(r[i]["median"] for r in rounds) for i in range(len(rounds[0]))))' "$@"
}
# The median over the rounds of each command's median divided by the first
# command's median in the same round.
ratio() {
  python3 -c '
import json, statistics, sys
rounds = [json.load(open(f))["results"] for f in sys.argv[1:]]
print(" ".join("%.4f" % statistics.median(r[i]["median"] / r[0]["median"] for r in rounds) for i in range(len(rounds[0]))))' "$@"
}
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

if [[ " ${PARTS:-store renew} " == *" store "* ]]; then
printf '%-34s %8s %10s %10s %9s\n' "command" "jobs" "median" "x select1" "peak MB"
for n in ${SIZES:-0 1000 10000}; do
  dir=$work/$n
  python3 bench/gen_state.py "$bin" "$dir" "$n" "$runs" "$([ "$n" -eq 0 ] && echo 0 || echo "$events")"
  cfg=$dir/config.json
  db=$dir/state.db
  one=$(sqlite3 "$db" "SELECT name FROM jobs ORDER BY id LIMIT 1 OFFSET $((n / 2))" 2>/dev/null || true)
  declare -a names=("select 1 (sqlite3)" "status" "jobs list" "history --limit 50")
  declare -a cmds=("sqlite3 $db 'select 1'" "$bin --config $cfg status" "$bin --config $cfg jobs list"
                   "$bin --config $cfg history --limit 50")
  if [ -n "$one" ]; then names+=("status <job>"); cmds+=("$bin --config $cfg status $one"); fi
  # Several rounds, each timing every command in turn, so that a burst of
  # other work on the machine lands in one round rather than on one command.
  for round in $(seq "${ROUNDS:-3}"); do
    hyperfine -N --warmup 3 --min-runs 20 --export-json "$dir/h$round.json" "${cmds[@]}" >/dev/null 2>&1 ||
      hyperfine --warmup 3 --min-runs 20 --export-json "$dir/h$round.json" "${cmds[@]}" >/dev/null
  done
  read -r -a med <<<"$(median "$dir"/h[0-9]*.json)"
  read -r -a rat <<<"$(ratio "$dir"/h[0-9]*.json)"
  for i in "${!names[@]}"; do
    # shellcheck disable=SC2086
    kb=$(eval peak_kb ${cmds[$i]})
    printf '%-34s %8s %9.2fms %10.2f %9.1f\n' "${names[$i]}" "$n" "$(echo "${med[$i]} * 1000" | bc -l)" \
      "${rat[$i]}" "$(echo "$kb / 1024" | bc -l)"
  done
  unset names cmds med rat
done

# Import of 10,000 jobs into an empty store, then the same file again with --replace.
n=${IMPORT_JOBS:-10000}
dir=$work/import
python3 bench/gen_state.py "$bin" "$dir/src" "$n" 0 0
sqlite3 -json "$dir/src/state.db" "SELECT name, email, provider, json(domains_json) AS domains, http_webroot, schedule FROM jobs" |
  python3 -c 'import json,sys; rows=json.load(sys.stdin); print(json.dumps({"jobs":[{k:(json.loads(v) if k == "domains" else v) for k,v in r.items() if v != ""} for r in rows]}))' \
  >"$dir/jobs.json"
python3 bench/gen_state.py "$bin" "$dir/dst" 0 0 0
cfg=$dir/dst/config.json
hyperfine -N --runs 5 --prepare "rm -f $dir/dst/state.db $dir/dst/state.db-wal $dir/dst/state.db-shm" \
  --export-json "$dir/i1.json" "$bin --config $cfg jobs import $dir/jobs.json" >/dev/null
"$bin" --config "$cfg" jobs import "$dir/jobs.json" >/dev/null
hyperfine -N --runs 5 --export-json "$dir/i2.json" "$bin --config $cfg jobs import --replace $dir/jobs.json" >/dev/null
kb=$(peak_kb "$bin" --config "$cfg" jobs import --replace "$dir/jobs.json")
printf '%-34s %8s %9.2fms %10s %9s\n' "jobs import (empty store)" "$n" "$(echo "$(median "$dir/i1.json") * 1000" | bc -l)" "-" "-"
printf '%-34s %8s %9.2fms %10s %9.1f\n' "jobs import --replace" "$n" "$(echo "$(median "$dir/i2.json") * 1000" | bc -l)" "-" \
  "$(echo "$kb / 1024" | bc -l)"
fi

if [[ " ${PARTS:-store renew} " == *" renew "* ]]; then
  for tool in lego pebble pebble-challtestsrv strace; do
    command -v "$tool" >/dev/null || { echo "the renew part needs $tool (apt-get install lego pebble strace)" >&2; exit 1; }
  done
  source scripts/acme-test-server.sh
  export PEBBLE_VA_NOSLEEP=1
  dir=$work/renew
  mkdir -p "$dir/www"
  trap 'acme_server_stop; rm -rf "$work"' EXIT
  acme_server_start "$dir/server" "$dir/www"
  export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
  cat >"$dir/config.json" <<JSON
{"global":{"lego_bin":"$(command -v lego)","lego_path":"$dir/lego","log_file":"$dir/acmewright.log",
"lock_file":"$dir/acmewright.lock","env_file":"$dir/acmewright.env","state_db":"$dir/state.db",
"secret_key_file":"$dir/secret.key","systemd_dir":"$dir/systemd","default_email":"admin@acmewright.test",
"post_hook":"true","renew_retries":0}}
JSON
  : >"$dir/acmewright.env"
  cfg=$dir/config.json
  job=site.acmewright.test
  "$bin" --config "$cfg" jobs add "$job" --provider http --domain "$job" --http-webroot "$dir/www" \
    --extra-arg="--server=$ACME_DIRECTORY_URL" >/dev/null
  "$bin" --config "$cfg" issue "$job" >/dev/null
  # The first renew asks lego what it is; the timer's later ones find the answer stored.
  "$bin" --config "$cfg" renew "$job" >/dev/null
  strace -f -qq -s 4096 -e trace=execve -o "$dir/trace" "$bin" --config "$cfg" renew "$job" >/dev/null
  children=$(python3 - "$dir/trace" "$dir/lego.args" <<'PY'
import ast, re, sys
pids, lego = [], None
for line in open(sys.argv[1]):
    m = re.match(r'(\d+) +execve\("([^"]+)", (\[.*?\]), ', line)
    if not m or "= -1" in line:
        continue
    pids.append(m.group(1))
    if m.group(2).endswith("/lego"):
        lego = ast.literal_eval(m.group(3))
with open(sys.argv[2], "w") as f:
    f.write("\0".join(lego[1:]))
print(len(set(pids)) - 1)
PY
)
  mapfile -d '' -t lego_args <"$dir/lego.args"
  lego_cmd="$(command -v lego)$(printf ' %q' "${lego_args[@]}")"
  hyperfine -N --warmup 3 --min-runs 20 --export-json "$dir/h.json" "$lego_cmd" \
    "$bin --config $cfg renew $job" >/dev/null
  read -r lego_s renew_s < <(python3 -c '
import json, sys
print(" ".join("%.6f" % x["median"] for x in json.load(open(sys.argv[1]))["results"]))' "$dir/h.json")
  printf '%-34s %9.2fms\n' "lego renew (not due), directly" "$(echo "$lego_s * 1000" | bc -l)"
  printf '%-34s %9.2fms %6.2fx  %s child processes\n' "acmewright renew (not due)" \
    "$(echo "$renew_s * 1000" | bc -l)" "$(echo "$renew_s / $lego_s" | bc -l)" "$children"
fi
