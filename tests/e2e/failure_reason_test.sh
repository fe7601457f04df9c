#!/usr/bin/env bash
# End-to-end: what the real lego says when it fails reaches the administrator,
# against a real pebble on 127.0.0.1 (see scripts/acme-test-server.sh): the
# webroot missing, no ACME server at the configured address, and nothing
# listening on the HTTP-01 port. The error line, `history show`, the run
# event, `check` and `logs --job` carry lego's words, and a failed validation
# of an HTTP job is not tried again: lego is started once although
# renew_retries allows three attempts. Last, pebble makes way for an ACME
# server that answers with Let's Encrypt's rate-limit problem
# (rate_limited_acme.py): lego is started once, and the error names the time
# the limit lifts.
# Usage: failure_reason_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
# Without the last three, the ones on PATH (Debian's). Exits 77, which CTest
# takes for a skip, when the given lego is absent.
set -euo pipefail

E2E_TAG=reason source "$(dirname "$0")/e2e_setup.sh" "$@"

www="$work/www"
acme_server_start "$work/server" "$www"
# lego_bin counts its starts, then is the real lego.
cat > "$work/counting-lego" <<SH
#!/bin/sh
case "\$*" in --version|--help) ;; *) echo started >> "$work/lego-starts" ;; esac
exec "$lego_bin" "\$@"
SH
chmod +x "$work/counting-lego"
real_lego=$lego_bin
lego_bin="$work/counting-lego"
e2e_write_config '"post_hook":"true","renew_retries":2,"renew_retry_backoff_seconds":1'
lego_bin=$real_lego
: > "$work/acmewright.env"
db="$work/state/acmewright.db"

export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }
sql() { sqlite3 -batch -noheader "$db" "$1"; }
starts() { if [ -f "$work/lego-starts" ]; then wc -l < "$work/lego-starts"; else echo 0; fi; }
latest_error() { sql "SELECT error FROM job_runs ORDER BY run_id DESC LIMIT 1"; }
event_error() {
  sql "SELECT payload_json FROM events ORDER BY rowid DESC LIMIT 1" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["raw"]["error"])'
}
shown_error() { aw history show "$1" --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["error"])'; }
# The run of the latest row, its error as the store, history show and the event give it, each equal to WANT.
same_everywhere() { # same_everywhere WANT
  local id
  id=$(sql "SELECT run_id FROM job_runs ORDER BY run_id DESC LIMIT 1")
  [ "$(latest_error)" = "$1" ] && [ "$(shown_error "$id")" = "$1" ] && [ "$(event_error)" = "$1" ]
}
fails_with() { # fails_with OUT ERR-FILE COMMAND...: the command exits 1
  local out=$1 err=$2
  shift 2
  if "$@" > "$out" 2> "$err"; then return 1; else [ $? -eq 1 ]; fi
}

echo "== the webroot missing"
gone=web-gone.acmewright.test
check "jobs add $gone" aw jobs add "$gone" --provider http --domain "$gone" --http-webroot "$work/no-such-webroot" \
  --extra-arg="--server=$ACME_DIRECTORY_URL"
check "issue fails" fails_with "$work/gone.out" "$work/gone.err" aw issue "$gone"
want="exit status 1: webroot path does not exist"
check "the error line says why" test "$(cat "$work/gone.err")" = "execution failed: $want"
check "the store, history show and the event say the same" same_everywhere "$want"

echo "== no ACME server at the configured address"
closed_port=$(_acme_free_port)
away=web-away.acmewright.test
check "jobs add $away" aw jobs add "$away" --provider http --domain "$away" --http-webroot "$www" \
  --extra-arg="--server=https://127.0.0.1:$closed_port/dir"
check "issue fails" fails_with "$work/away.out" "$work/away.err" aw issue "$away"
check "the error line names the directory lego could not get" \
  grep -q "^execution failed: exit status 1: Could not create client: get directory at 'https://127.0.0.1:$closed_port/dir': .*connection refused$" "$work/away.err"
check "the store, history show and the event say the same" same_everywhere "$(sed 's/^execution failed: //' "$work/away.err")"

echo "== nothing listening on the HTTP-01 port"
job=web.acmewright.test
check "jobs add $job" aw jobs add "$job" --provider http --domain "$job" --http-webroot "$www" \
  --extra-arg="--server=$ACME_DIRECTORY_URL" --days 9999
check "issue succeeds while the web server runs" aw issue "$job"
# The webroot's HTTP server is the third process acme_server_start started.
kill "${ACME_SERVER_PIDS[2]}"
wait "${ACME_SERVER_PIDS[2]}" 2>/dev/null || true
before=$(starts)
check "renew fails" fails_with "$work/renew.out" "$work/renew.err" aw renew "$job"
check "lego was started once, not three times" test "$(($(starts) - before))" -eq 1
problem="\\[$job\\] (invalid authorization: )?acme: error: 400 :: urn:ietf:params:acme:error:connection :: .*connection refused"
check "the error line carries lego's problem" grep -Eq "^execution failed: exit status 1: $problem$" "$work/renew.err"
check "the run log says why there was no retry" \
  grep -q "action=renew attempt=1 max_attempts=3 problem=connection reason=.* event=renew_not_retried$" "$work/renew.out"
check "no retry was logged" test "$(grep -c 'event=renew_retry$' "$work/renew.out" || true)" -eq 0
check "the store, history show and the event say the same" same_everywhere "$(sed 's/^execution failed: //' "$work/renew.err")"
aw check > "$work/check.out" || true
check "check's reason carries it" grep -Eq "last run failed: exit status 1: $problem" "$work/check.out"
aw logs --job "$job" --lines 1000 > "$work/logs.out"
check "logs --job shows lego's problem line" grep -Eq "stream=stderr \\| $problem$" "$work/logs.out"
check "logs --job shows only that job's lines" test "$(grep -vc " job=\"$job\" " "$work/logs.out" || true)" -eq 0
check "logs --job leaves the other jobs out" test "$(grep -c "$gone\\|$away" "$work/logs.out" || true)" -eq 0

echo "== the ACME server's rate limit"
# pebble has no rate limits: on its port, with its certificate, an ACME server
# that refuses every new order as Let's Encrypt does when a limit is reached.
# The account and the certificate on disk keep the run a renewal.
acme_port=${ACME_DIRECTORY_URL#https://127.0.0.1:}
acme_port=${acme_port%/dir}
kill "${ACME_SERVER_PIDS[1]}"
wait "${ACME_SERVER_PIDS[1]}" 2>/dev/null || true
# Retry-After of 1 s: lego 4.35.2 waits that long between its own tries.
python3 "$here/rate_limited_acme.py" "$acme_port" "$ACME_CA_CERT" "${ACME_CA_CERT%cert.pem}key.pem" \
  "$work/orders" "2027-01-05 18:00:00 UTC" 1 > "$work/rate-limited-acme.log" 2>&1 &
limiter=$!
e2e_on_exit "kill $limiter; wait $limiter"
_acme_wait_port "$acme_port" "the rate-limiting ACME server"
before=$(starts)
check "renew fails" fails_with "$work/limited.out" "$work/limited.err" aw renew "$job"
check "the server refused an order" test -s "$work/orders"
check "lego was started once: a rate limit is never retried" test "$(($(starts) - before))" -eq 1
check "the error line carries the problem and the time it lifts" \
  grep -Eq "^execution failed: exit status 1: .*urn:ietf:params:acme:error:rateLimited :: too many certificates .*retry after 2027-01-05 18:00:00 UTC" "$work/limited.err"
check "the run log says why there was no retry" \
  grep -q "action=renew attempt=1 max_attempts=3 problem=rateLimited reason=.* event=renew_not_retried$" "$work/limited.out"
check "the store, history show and the event say the same" same_everywhere "$(sed 's/^execution failed: //' "$work/limited.err")"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
