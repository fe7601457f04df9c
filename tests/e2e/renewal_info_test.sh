#!/usr/bin/env bash
# End-to-end: the CA's renewal information (ARI) from a real pebble on
# 127.0.0.1. With pebble 2.10, `check` stores the window pebble suggests and
# says nothing while it lies ahead; a past window set through pebble's
# management interface, with an explanation URL, makes `check` WARNING with
# one acmewright.renewal_requested event and the window's metrics, and a
# renewal whose day threshold is far off then renews inside the window.
# With pebble 2.4, which has no renewal information, the same steps find no
# error and doctor says the CA offers none. Nothing leaves loopback.
# Usage: renewal_info_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
set -euo pipefail

E2E_TAG=ari E2E_TOOLS="curl" source "$(dirname "$0")/e2e_setup.sh" "$@"

www="$work/www"
acme_server_start "$work/server" "$www"
job=ari.acmewright.test
crt="$work/lego/certificates/$job.crt"
db="$work/state/acmewright.db"
metrics="$work/metrics.prom"
e2e_write_config "\"post_hook\":\"true\",\"renew_retries\":0,\"metrics_textfile\":\"$metrics\""
: > "$work/acmewright.env"
export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }
sql() { sqlite3 -batch -noheader "$db" "$1"; }
renewal_events() { sql "SELECT count(*) FROM events WHERE event_type = 'acmewright.renewal_requested'"; }
# As if the Retry-After of pebble's last answer had passed: the next check asks again.
retry_after_passed() { sql "UPDATE renewal_info SET next_fetch_at = NULL"; }
# Sets pebble's answer for the job's certificate to a window from START to END (date -d words).
set_window() { # set_window START END
  local body
  body=$(python3 - "$crt" "$(date -u -d "$1" +%Y-%m-%dT%H:%M:%SZ)" "$(date -u -d "$2" +%Y-%m-%dT%H:%M:%SZ)" <<'PY'
import json, sys
pem = open(sys.argv[1]).read()
leaf = pem[:pem.index("-----END CERTIFICATE-----") + len("-----END CERTIFICATE-----")] + "\n"
window = {"suggestedWindow": {"start": sys.argv[2], "end": sys.argv[3]},
          "explanationURL": "https://127.0.0.1/incident"}
print(json.dumps({"Certificate": leaf, "ARIResponse": json.dumps(window)}))
PY
)
  curl -fsS --cacert "$ACME_CA_CERT" -X POST -d "$body" "$ACME_MANAGEMENT_URL/set-renewal-info/" > /dev/null
}

check "jobs add" aw jobs add "$job" --provider http --domain "$job" --http-webroot "$www" \
  --extra-arg="--server=$ACME_DIRECTORY_URL"
check "issue" aw issue "$job"

offered=0
curl -fsS --cacert "$ACME_CA_CERT" "$ACME_DIRECTORY_URL" | grep -q '"renewalInfo"' && offered=1
echo "pebble offers renewal information: $offered"

echo "== check after the issue"
status=0
aw check > "$work/check-1.out" || status=$?
cat "$work/check-1.out"
check "check is OK" test "$status" -eq 0
check "no renewal event" test "$(renewal_events)" -eq 0
aw doctor > "$work/doctor.out" 2>&1 || true
aw status "$job" --json > "$work/status.json"

if [ "$offered" -eq 0 ]; then
  check "doctor: the CA offers no renewal information" \
    grep -q "^job $job: .*, the CA offers no renewal information$" "$work/doctor.out"
  check "status --json: not offered, no window" python3 -c '
import json, sys
w = json.load(open(sys.argv[1]))[0]["renewal_window"]
assert w["offered"] is False and w["start"] is None and w["error"] is None, w' "$work/status.json"
  check "no window metrics" bash -c "! grep -q renewal_window '$metrics'"
  aw renew "$job" > "$work/renew.out" 2>&1 || { cat "$work/renew.out"; failed "renew"; }
  check "renew: unchanged, nothing forced" bash -c "! grep -q event=renew_by_window '$work/renew.out'"
else
  check "doctor shows the window ahead" grep -qE "^job $job: .*, renewal window [0-9TZ:-]+ to [0-9TZ:-]+ \(ahead, renewal at " "$work/doctor.out"
  check "status --json: the window ahead" python3 -c '
import json, sys
w = json.load(open(sys.argv[1]))[0]["renewal_window"]
assert w["offered"] is True and w["phase"] == "ahead" and w["start"] < w["chosen_at"] < w["end"], w' "$work/status.json"

  echo "== a window in the future: nothing happens"
  set_window "now + 20 days" "now + 22 days"
  retry_after_passed
  status=0
  aw check > "$work/check-2.out" || status=$?
  check "check is OK" test "$status" -eq 0
  check "no renewal event" test "$(renewal_events)" -eq 0
  before=$(sql "SELECT sha256 FROM renewal_info")
  aw renew "$job" > "$work/renew-0.out" 2>&1 || { cat "$work/renew-0.out"; failed "renew"; }
  check "the renewal leaves the certificate" test "$(sql "SELECT outcome FROM job_runs ORDER BY run_id DESC LIMIT 1")" = unchanged

  echo "== a window that has opened, with an explanation"
  # Open for 30 days and 30 seconds more: the moment chosen inside it has
  # passed but for a chance of one in 86,000, and the checks below come
  # before its end.
  set_window "now - 30 days" "now + 30 seconds"
  retry_after_passed
  status=0
  aw check > "$work/check-3.out" || status=$?
  cat "$work/check-3.out"
  check "check is WARNING" test "$status" -eq 1
  check "the reason names the window" grep -q "the CA's renewal window opened at " "$work/check-3.out"
  check "one renewal event" test "$(renewal_events)" -eq 1
  check "the event names the explanation" test \
    "$(sql "SELECT json_extract(payload_json, '$.raw.explanation_url') || ' ' || severity FROM events WHERE event_type = 'acmewright.renewal_requested'")" \
    = "https://127.0.0.1/incident warning"
  start=$(date -u -d "$(sql "SELECT window_start FROM renewal_info")" +%s)
  check "metric of the window's start" grep -qE "^acmewright_job_renewal_window_start_seconds\{job=\"$job\",provider=\"http\"\} $start$" "$metrics"
  check "metric of the window's end" grep -qE "^acmewright_job_renewal_window_end_seconds\{job=\"$job\",provider=\"http\"\} [0-9]+$" "$metrics"
  aw check > /dev/null || true
  check "a second check announces it no more" test "$(renewal_events)" -eq 1

  echo "== a renewal with the day threshold far off renews inside the window"
  aw renew "$job" > "$work/renew-1.out" 2>&1 || { cat "$work/renew-1.out"; failed "renew"; }
  check "the run says the window asked" grep -q "event=renew_by_window" "$work/renew-1.out"
  check "outcome renewed" test "$(sql "SELECT outcome FROM job_runs ORDER BY run_id DESC LIMIT 1")" = renewed
  status=0
  aw check > "$work/check-4.out" || status=$?
  cat "$work/check-4.out"
  check "the new certificate is OK" test "$status" -eq 0
  check "its window is asked for anew" test "$(sql "SELECT sha256 FROM renewal_info")" != "$before"
fi

if [ "$failures" -ne 0 ]; then
  cat "$work/doctor.out" >&2
  exit 1
fi
echo "all checks passed"
