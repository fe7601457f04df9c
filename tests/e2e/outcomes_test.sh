#!/usr/bin/env bash
# End-to-end: the outcome of each run against a real pebble on 127.0.0.1
# (see scripts/acme-test-server.sh): an issue is "issued", an immediate
# renewal "unchanged" (and a post hook set to "changed" is skipped), a renewal
# with a threshold above the certificate's lifetime "renewed"; the run event
# carries the outcome with the certificate's SHA-256 and end of validity as
# OpenSSL reads them, and a lifetime window names its threshold in the run log.
# Nothing leaves loopback.
# Usage: outcomes_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
# Without the last three, the ones on PATH (Debian's). Exits 77, which CTest
# takes for a skip, when the given lego is absent.
set -euo pipefail

E2E_TAG=outcomes E2E_TOOLS="sha256sum" source "$(dirname "$0")/e2e_setup.sh" "$@"

www="$work/www"
acme_server_start "$work/server" "$www"
lego_path="$work/lego"
job=out.acmewright.test
crt="$lego_path/certificates/$job.crt"
db="$work/state/acmewright.db"
e2e_write_config "\"post_hook\":\"echo hook >> '$work/hook-ran'\",\"post_hook_on\":\"changed\",\"renew_retries\":0"
: > "$work/acmewright.env"

export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }
sql() { sqlite3 -batch -noheader "$db" "$1"; }
hook_runs() { if [ -f "$work/hook-ran" ]; then wc -l < "$work/hook-ran"; else echo 0; fi; }
latest_outcome() { sql "SELECT outcome FROM job_runs ORDER BY run_id DESC LIMIT 1"; }
leaf_sha256() { openssl x509 -in "$crt" -outform DER | sha256sum | cut -d' ' -f1; }
not_after() { date -u -d "$(openssl x509 -in "$crt" -noout -enddate | cut -d= -f2)" +%Y-%m-%dT%H:%M:%SZ; }
epoch_of() { date -u -d "$(openssl x509 -in "$crt" -noout "-$1" | cut -d= -f2)" +%s; }
# The run event of the latest run carries OUTCOME and the certificate on disk as OpenSSL reads it.
event_ok() { # event_ok OUTCOME TYPE
  local payload
  payload=$(sql "SELECT payload_json FROM events ORDER BY rowid DESC LIMIT 1")
  PAYLOAD="$payload" python3 - "$1" "$2" "$(leaf_sha256)" "$(not_after)" <<'PY'
import json, os, sys
outcome, etype, sha, not_after = sys.argv[1:5]
p = json.loads(os.environ["PAYLOAD"])
assert p["event_type"] == etype and p["severity"] == "info", p
raw = p["raw"]
assert raw["outcome"] == outcome, raw
assert raw["sha256"] == sha, (raw, sha)
assert raw["not_after"] == not_after, (raw, not_after)
PY
}

echo "== issue: issued, and the post hook runs"
check "jobs add" aw jobs add "$job" --provider http --domain "$job" --http-webroot "$www" \
  --extra-arg="--server=$ACME_DIRECTORY_URL"
check "issue succeeds" aw issue "$job"
check "the certificate is there" test -s "$crt"
check "outcome issued" test "$(latest_outcome)" = "issued"
check "event: issued with the certificate's hash and end" event_ok issued acmewright.job_succeeded
check "post hook ran once" test "$(hook_runs)" -eq 1
first_sha=$(leaf_sha256)

echo "== an immediate renewal: unchanged, and the post hook is skipped"
aw renew "$job" > "$work/renew-1.out"
check "renew succeeds" test "$(sql "SELECT success FROM job_runs ORDER BY run_id DESC LIMIT 1")" = "1"
check "outcome unchanged" test "$(latest_outcome)" = "unchanged"
check "the certificate is the same" test "$(leaf_sha256)" = "$first_sha"
check "event: unchanged, recovered as before" event_ok unchanged acmewright.job_recovered
check "post hook not run again" test "$(hook_runs)" -eq 1
check "run log says the hook was skipped" grep -q "event=post_hook_skipped reason=unchanged" "$work/renew-1.out"

echo "== a lifetime window: the threshold from the certificate, still unchanged"
lifetime=$(($(epoch_of enddate) - $(epoch_of startdate)))
# A third of the lifetime, half at 10 days or less, in whole days up.
if [ "$lifetime" -le 864000 ]; then part=2; else part=3; fi
expected_days=$(((lifetime + part * 86400 - 1) / (part * 86400)))
check "jobs update --renew-window lifetime" aw jobs update "$job" --renew-window lifetime
aw renew "$job" > "$work/renew-2.out"
check "outcome unchanged" test "$(latest_outcome)" = "unchanged"
check "run log names the threshold once ($expected_days days)" \
  test "$(grep -c "renew_window=lifetime lifetime_seconds=$lifetime renew_days=$expected_days event=renew_threshold" "$work/renew-2.out")" -eq 1

echo "== a threshold above the lifetime: renewed, and the post hook runs"
check "jobs update --renew-window days --days 9999" aw jobs update "$job" --renew-window days --days 9999
check "renew succeeds" aw renew "$job"
check "outcome renewed" test "$(latest_outcome)" = "renewed"
check "a new certificate" test "$(leaf_sha256)" != "$first_sha"
check "event: renewed with the new certificate's hash" event_ok renewed acmewright.job_recovered
check "post hook ran again" test "$(hook_runs)" -eq 2

echo "== history"
check "history --json lists the outcomes newest first" \
  test "$(aw history --json | python3 -c 'import json,sys; print(",".join(r["outcome"] for r in json.load(sys.stdin)))')" = \
  "renewed,unchanged,unchanged,issued"
check "history ends each row with its outcome" test "$(aw history | awk 'NR > 1 { print $NF }' | paste -sd, -)" = \
  "renewed,unchanged,unchanged,issued"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
