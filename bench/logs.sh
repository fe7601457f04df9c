#!/usr/bin/env bash
# Times `acmewright logs` printing the last 200 lines of a 1 GiB run log and
# measures its peak memory. Needs hyperfine and GNU time (/usr/bin/time).
#
#   bash bench/logs.sh            # builds a release binary in build-bench/
#   BINARY=build/acmewright bash bench/logs.sh
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/logs.sh needs $tool (apt-get install hyperfine time)" >&2; exit 1; }
done

if [ -z "${BINARY:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DACMEWRIGHT_TESTS=OFF >/dev/null
  cmake --build build-bench --target acmewright -j2 >/dev/null
  BINARY=build-bench/acmewright
fi
BINARY=$(realpath "$BINARY")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/acmewright.log"
size=$((1024 * 1024 * 1024))

# A year of runs: stamped, tagged lines of about a hundred bytes, the last 200 numbered.
line='2026/07/08 21:48:05 [web] 2026/07/08 21:48:05 [INFO] [example.org] acme: Trying renewal with 720 hours'
tailLines=$(for i in $(seq 1 200); do echo "2026/07/09 03:15:00 [web] tail line $i"; done)
# (yes ends on SIGPIPE when head has enough; that is not a failure here.)
{ yes "$line" || true; } | head -c $((size - ${#tailLines} - 2)) >"$log"
echo >>"$log"
printf '%s\n' "$tailLines" >>"$log"
printf '{"global":{"log_file":"%s","state_db":"%s/state/acmewright.db"}}\n' "$log" "$work" >"$work/config.json"
echo "log file: $(stat -c %s "$log") bytes"

cmd=("$BINARY" --config "$work/config.json" logs)
diff <("${cmd[@]}") <(tail -n 200 "$log") >/dev/null || { echo "output differs from tail -n 200" >&2; exit 1; }

hyperfine --warmup 5 --runs 50 --shell=none "$(printf '%q ' "${cmd[@]}")"
/usr/bin/time -v "${cmd[@]}" 2>&1 >/dev/null | grep -E 'Maximum resident set size|Elapsed'
