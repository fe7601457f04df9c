#!/usr/bin/env bash
# Whole-command speed of `acmewright certificates list` beside its peers, over
# COUNT (default 200) certificates made with openssl in lego's layout
# (bench/make-certificates.sh), measured side by side in one hyperfine run:
#   - `lego --path DIR list` over the same directory;
#   - `certbot certificates` over the same certificates in certbot's layout,
#     only when certbot is installed (it is never installed here).
# acmewright runs from a Release build (BUILD_DIR, default build-release,
# configured and built here) with 20 stored jobs. Nothing leaves the machine:
# any HTTP request a peer tried would go to a closed port on 127.0.0.1.
# Usage: bench/certificates.sh [COUNT]      (BENCH_REALTIME=1: see below)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-200}
[[ $count =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/certificates.sh [COUNT]" >&2; exit 1; }
build=${BUILD_DIR:-$root/build-release}

for tool in hyperfine openssl lego python3 cmake ninja; do
  command -v "$tool" > /dev/null || { echo "missing tool: $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done

echo "== Release build in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DACMEWRIGHT_TESTS=OFF > /dev/null
cmake --build "$build" --target acmewright -j2 > /dev/null
bin="$build/acmewright"

work=$(mktemp -d "${TMPDIR:-/tmp}/acmewright-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# hyperfine runs the commands without a shell, split at blanks.
case $work$build in *[[:space:]]*) echo "paths with blanks are not supported: $work $build" >&2; exit 1 ;; esac

have_certbot=false
command -v certbot > /dev/null && have_certbot=true
echo "== making $count certificates with openssl"
if $have_certbot; then
  bash "$root/bench/make-certificates.sh" "$work/lego" "$count" "$work/certbot"
else
  bash "$root/bench/make-certificates.sh" "$work/lego" "$count"
fi

cat > "$work/config.json" <<JSON
{"global":{
  "lego_bin":"$(command -v lego)",
  "lego_path":"$work/lego",
  "log_file":"$work/acmewright.log",
  "lock_file":"$work/run/acmewright.lock",
  "env_file":"$work/acmewright.env",
  "state_db":"$work/state/acmewright.db",
  "secret_key_file":"$work/secret.key",
  "systemd_dir":"$work/systemd"
}}
JSON
# Jobs for every tenth certificate and a few without files, as on a real server.
python3 - "$count" > "$work/jobs.json" <<'PY'
import json, sys
count = int(sys.argv[1])
jobs = [{"name": f"site{i}.bench.test", "provider": "http", "domains": [f"site{i}.bench.test"],
         "http_webroot": "/var/www/html"} for i in range(1, count + 1, 10) if i % 7 != 0]
jobs += [{"name": f"planned{i}", "provider": "http", "domains": [f"planned{i}.bench.test"],
          "http_webroot": "/var/www/html"} for i in range(20 - len(jobs))]
print(json.dumps({"jobs": jobs}))
PY
"$bin" --config "$work/config.json" jobs import "$work/jobs.json" > /dev/null

export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9
export HTTP_PROXY=$http_proxy HTTPS_PROXY=$https_proxy no_proxy= NO_PROXY=

aw_cmd="$bin --config $work/config.json certificates list"
lego_cmd="lego --path $work/lego list"
certbot_cmd="certbot certificates --config-dir $work/certbot/config --work-dir $work/certbot/work --logs-dir $work/certbot/logs"

# lego's listing reads local files only; with strace at hand, make sure of it.
if command -v strace > /dev/null; then
  strace -f -qq -e trace=socket,connect -o "$work/lego.strace" $lego_cmd > /dev/null
  if grep -qE '^([0-9]+ +)?(socket|connect)\(' "$work/lego.strace"; then
    echo "lego opened a socket while listing; not benchmarking it" >&2
    exit 1
  fi
fi

# Both list every certificate before anything is timed.
listed=$($aw_cmd | grep -c '\.crt$')
lego_listed=$($lego_cmd | grep -c 'Certificate Path:')
echo "acmewright lists $listed entries, lego $lego_listed certificates"

echo "== machine"
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(uname -sr)"
echo "lego $(dpkg-query -W -f='${Version}' lego 2>/dev/null || lego --version), $(openssl version | cut -d' ' -f1-2), $(hyperfine --version), load average $(cut -d' ' -f1-3 /proc/loadavg)"

names=(-n acmewright "$aw_cmd" -n lego "$lego_cmd")
if $have_certbot; then
  names+=(-n certbot "$certbot_cmd")
else
  echo "certbot is not installed: its comparison is skipped"
fi
echo "== hyperfine"
# On a machine shared with other work, BENCH_REALTIME=1 (as root) runs the
# measurements at a real-time priority so that other processes' work does not
# land inside them; both listings get the same priority.
rt=()
if [ "${BENCH_REALTIME:-0}" = 1 ]; then rt=(chrt -f 50); fi
"${rt[@]}" hyperfine -N --warmup 10 --min-runs 100 --export-json "$work/times.json" "${names[@]}"

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
aw = results["acmewright"]
print(f"acmewright certificates list: {aw['mean'] * 1000:.1f} ms mean, {aw['median'] * 1000:.1f} ms median")
goals = {"lego": 3, "certbot": 100}
for peer in ("lego", "certbot"):
    if peer in results:
        r = results[peer]
        mean, median = r["mean"] / aw["mean"], r["median"] / aw["median"]
        verdict = "meets" if mean >= goals[peer] else "MISSES"
        print(f"{peer}: {r['mean'] * 1000:.1f} ms mean, {r['median'] * 1000:.1f} ms median; acmewright is "
              f"{mean:.2f}x faster by the mean, {median:.2f}x by the median ({verdict} the goal of {goals[peer]}x)")
PY
