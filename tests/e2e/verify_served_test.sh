#!/usr/bin/env bash
# End-to-end: a job's endpoint must serve the certificate a run issued or
# renewed, against a real lego and pebble on 127.0.0.1 (see
# scripts/acme-test-server.sh) with `openssl s_server` as the web server.
# An endpoint serving another certificate fails the run (recorded, spooled,
# lego's files kept); a "reload" that comes while the run asks again passes;
# an unchanged certificate is not asked for; a closed port and an endpoint
# that never answers fail within the time-out. Nothing leaves loopback.
# Usage: verify_served_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
# Without the last three, the ones on PATH (Debian's). Exits 77, which CTest
# takes for a skip, when the given lego is absent.
set -euo pipefail

E2E_TAG=verify E2E_TOOLS="sha256sum" source "$(dirname "$0")/e2e_setup.sh" "$@"

www="$work/www"
acme_server_start "$work/server" "$www"
lego_path="$work/lego"
job=served.acmewright.test
crt="$lego_path/certificates/$job.crt"
key="$lego_path/certificates/$job.key"
db="$work/state/acmewright.db"
e2e_write_config "\"post_hook\":\"echo hook >> '$work/hook-ran'\",\"renew_retries\":0"
: > "$work/acmewright.env"

export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }
sql() { sqlite3 -batch -noheader "$db" "$1"; }

# verify_timeout_seconds N, or the default without N.
set_verify_timeout() { # set_verify_timeout [N]
  python3 - "$work/config.json" "${1:-}" <<'PY'
import json, sys
path, seconds = sys.argv[1], sys.argv[2]
config = json.load(open(path))
if seconds:
    config["global"]["verify_timeout_seconds"] = int(seconds)
else:
    config["global"].pop("verify_timeout_seconds", None)
json.dump(config, open(path, "w"), indent=1)
PY
}

# The web server: openssl s_server on one port of 127.0.0.1; its pid in a file,
# so that a reload started in the background can stop the one before.
port=$(_acme_free_port)
stop_serving() {
  local _
  [ -s "$work/s_server.pid" ] || return 0
  kill "$(cat "$work/s_server.pid")" 2> /dev/null || true
  rm -f "$work/s_server.pid"
  for _ in $(seq 1 100); do
    _acme_port_busy "$port" || return 0
    sleep 0.1
  done
  echo "openssl s_server still listening on 127.0.0.1:$port" >&2
  return 1
}
serve() { # serve CERT KEY
  stop_serving
  openssl s_server -accept "127.0.0.1:$port" -cert "$1" -key "$2" -www -quiet < /dev/null \
    >> "$work/s_server.log" 2>&1 &
  echo $! > "$work/s_server.pid"
  _acme_wait_port "$port" "openssl s_server"
}
e2e_on_exit stop_serving

sha_of() { openssl x509 -in "$1" -outform DER | sha256sum | cut -d' ' -f1; }
served_sha() {
  openssl s_client -connect "127.0.0.1:$port" -servername "$job" < /dev/null 2> /dev/null |
    openssl x509 -outform DER | sha256sum | cut -d' ' -f1
}
latest_run() { sql "SELECT run_id FROM job_runs ORDER BY run_id DESC LIMIT 1"; }
not_verified() { ! grep -q "event=verify_served" "$work/$1.out"; } # not_verified STEP
latest_outcome() { sql "SELECT outcome FROM job_runs ORDER BY run_id DESC LIMIT 1"; }

# Runs acmewright with ARGS, its run log and errors in $work/STEP.out; sets
# status and elapsed (whole seconds).
run_step() { # run_step STEP ARGS...
  local step=$1 started
  shift
  started=$(date +%s)
  status=0
  aw "$@" > "$work/$step.out" 2>&1 || status=$?
  elapsed=$(($(date +%s) - started))
}

# The newest run in `history --json` failed with an error holding TEXT.
history_failed_with() { # history_failed_with TEXT
  aw history --json | python3 -c '
import json, sys
run = json.load(sys.stdin)[0]
assert run["success"] is False and sys.argv[1] in run.get("error", ""), run
' "$1"
}
# The event of the newest run is a failure naming the certificate lego wrote.
job_failed_spooled() {
  local payload
  payload=$(sql "SELECT payload_json FROM events WHERE run_id = $(latest_run)")
  PAYLOAD="$payload" python3 - "$(sha_of "$crt")" <<'PY'
import json, os, sys
p = json.loads(os.environ["PAYLOAD"])
assert p["event_type"] == "acmewright.job_failed", p
assert p["raw"]["outcome"] == "failed" and p["raw"]["sha256"] == sys.argv[1], p
PY
}
# The run of STEP failed with TEXT: in its output, in the state, in history, spooled.
run_failed_with() { # run_failed_with STEP TEXT
  local step=$1 text=$2
  check "$step: the run fails" test "$status" -ne 0
  check "$step: the output says: $text" grep -qF "$text" "$work/$step.out"
  check "$step: recorded as failed" test "$(sql "SELECT success FROM job_runs WHERE run_id = $(latest_run)")" = "0"
  check "$step: the recorded error" grep -qF "$text" <<< "$(sql "SELECT error FROM job_runs WHERE run_id = $(latest_run)")"
  check "$step: history shows it failed" history_failed_with "$text"
  check "$step: acmewright.job_failed spooled" job_failed_spooled
}

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -keyout "$work/other.key" -out "$work/other.crt" -subj "/CN=$job" -addext "subjectAltName=DNS:$job" \
  > /dev/null 2>&1
other_sha=$(sha_of "$work/other.crt")

echo "== issue while the endpoint serves another certificate: the run fails"
serve "$work/other.crt" "$work/other.key"
check "jobs add --verify" aw jobs add "$job" --provider http --domain "$job" --http-webroot "$www" \
  --extra-arg="--server=$ACME_DIRECTORY_URL" --verify "127.0.0.1:$port"
set_verify_timeout 5
run_step issue issue "$job"
check "issue: the post hook ran" test -s "$work/hook-ran"
check "issue: lego's certificate is there" test -s "$crt"
issued_sha=$(sha_of "$crt")
run_failed_with issue \
  "served certificate at 127.0.0.1:$port is not the renewed one: served SHA-256 $other_sha, expected $issued_sha"
check "issue: what is served is not lego's certificate" test "$(served_sha)" != "$issued_sha"

echo "== a forced renewal whose server reloads 2 s into the verification: the run waits and succeeds"
serve "$crt" "$key"
set_verify_timeout
check "jobs update --days 9999" aw jobs update "$job" --renew-window days --days 9999
# The renewed files exist once the run starts verifying; the reload comes 2 s later.
reload_while_verifying() {
  local _
  for _ in $(seq 1 600); do
    grep -q "event=verify_served" "$work/renewed.out" 2> /dev/null && break
    sleep 0.1
  done
  sleep 2
  serve "$crt" "$key"
  : > "$work/reloaded"
}
reload_while_verifying &
reloader=$!
run_step renewed renew "$job"
reloaded_before_end=no
[ -e "$work/reloaded" ] && reloaded_before_end=yes
wait "$reloader" || true
check "renewed: the run succeeds (status $status)" test "$status" -eq 0
check "renewed: outcome renewed" test "$(latest_outcome)" = "renewed"
check "renewed: a new certificate" test "$(sha_of "$crt")" != "$issued_sha"
check "renewed: verified before the run ended" grep -q "event=served_verified" "$work/renewed.out"
check "renewed: the reload came while the run was verifying" test "$reloaded_before_end" = yes
check "renewed: the endpoint serves the renewed certificate" test "$(served_sha)" = "$(sha_of "$crt")"

echo "== an immediate renewal: unchanged, not verified, whatever is served"
serve "$work/other.crt" "$work/other.key"
check "jobs update --days 30" aw jobs update "$job" --days 30
run_step unchanged renew "$job"
check "unchanged: the run succeeds (status $status)" test "$status" -eq 0
check "unchanged: outcome unchanged" test "$(latest_outcome)" = "unchanged"
check "unchanged: no verification" not_verified unchanged

echo "== a closed port: the run fails within the time-out"
stop_serving
set_verify_timeout 3
check "jobs update --days 9999" aw jobs update "$job" --days 9999
before_sha=$(sha_of "$crt")
run_step closed renew "$job"
run_failed_with closed "served certificate at 127.0.0.1:$port: cannot connect: Connection refused"
check "closed: within 15 s (took $elapsed s)" test "$elapsed" -lt 15
check "closed: lego's renewed certificate stays" test "$(sha_of "$crt")" != "$before_sha"

echo "== an endpoint that accepts and never answers: the run fails within the time-out"
silent_port=$(_acme_free_port)
python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
held = []
while True:
    held.append(s.accept()[0])
' "$silent_port" > "$work/silent.log" 2>&1 &
silent_pid=$!
e2e_on_exit "kill $silent_pid; wait $silent_pid"
_acme_wait_port "$silent_port" "the silent listener"
check "jobs update --verify the silent port" aw jobs update "$job" --verify "127.0.0.1:$silent_port"
run_step silent renew "$job"
run_failed_with silent "served certificate at 127.0.0.1:$silent_port: TLS handshake failed: no answer within 3 s"
check "silent: within 15 s (took $elapsed s)" test "$elapsed" -lt 15

echo "$passes passed, $failures failed"
if [ "$failures" -ne 0 ]; then
  for out in "$work"/*.out; do echo "--- $out" >&2; cat "$out" >&2; done
fi
[ "$failures" -eq 0 ]
