#!/usr/bin/env bash
# End-to-end: acmewright drives a real lego against a real pebble on
# 127.0.0.1 (see scripts/acme-test-server.sh). Nothing leaves loopback.
# Usage: lego_pebble_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
# Without the last three, the ones on PATH (Debian's). Exits 77, which CTest
# takes for a skip, when the given lego is absent. What differs between lego
# families is expected from the family the lego tells (lego_family.sh).
set -euo pipefail

E2E_TOOLS="flock" source "$(dirname "$0")/e2e_setup.sh" "$@"

www="$work/www"
acme_server_start "$work/server" "$www"
lego_path="$work/lego"
certs="$lego_path/certificates"
db="$work/state/acmewright.db"
e2e_write_config "\"post_hook\":\"echo hook >> '$work/hook-ran'\",\"renew_retries\":1,\"renew_retry_backoff_seconds\":1"
: > "$work/acmewright.env"

export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }
sql() { sqlite3 -batch -noheader "$db" "$1"; }
serial() { openssl x509 -in "$1" -noout -serial; }
names() { openssl x509 -in "$1" -noout -ext subjectAltName | tail -n +2 | tr -d ' ' | tr ',' '\n' | sed 's/^DNS://' | sort | paste -sd, -; }
key_matches() { [ "$(openssl x509 -in "$1" -noout -pubkey)" = "$(openssl pkey -in "$2" -pubout)" ]; }
hashes() { (cd "$certs" && sha256sum "$@"); }
no_staging_left() { [ -z "$(find "$lego_path" -maxdepth 1 -name '.renew-*' -print -quit)" ]; }
# The stored payload is compact with keys in byte order: re-encoding it that way gives the same bytes.
payload_ok() { # payload_ok RUN_ID TYPE ACTION JOB
  local payload
  payload=$(sql "SELECT payload_json FROM events WHERE run_id = $1")
  PAYLOAD="$payload" python3 - "$@" <<'PY'
import json, os, sys
run_id, etype, action, job = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
raw = os.environ["PAYLOAD"]
p = json.loads(raw)
assert json.dumps(p, sort_keys=True, separators=(",", ":"), ensure_ascii=False) == raw, raw
assert p["event_type"] == etype, p
assert p["source_system"] == "acmewright", p
assert p["subject"]["kind"] == "job" and p["subject"]["name"] == job, p
assert p["raw"]["run_id"] == int(run_id) and p["raw"]["action"] == action, p
assert p["occurred_at"].endswith("Z"), p
PY
}

# The JOB and STATUS of the row of FILE in `certificates list` (after the
# first name and, for a certificate of more names, its "+N").
inventory_row() { aw certificates list | awk -v f="$1" '$NF == f { i = ($2 ~ /^[+][0-9]+$/) ? 3 : 2; print $i, $(i + 1) }'; }
# The JSON entry of FILE: the job, its names, a valid certificate from pebble.
inventory_entry_ok() { # inventory_entry_ok FILE JOB DOMAIN...
  aw certificates list --json | python3 -c '
import json, sys
file, job, domains = sys.argv[1], sys.argv[2], sorted(sys.argv[3:])
entries = [c for c in json.load(sys.stdin)["certificates"] if c["file_name"] == file]
assert len(entries) == 1, entries
c = entries[0]
assert c["matched_job"] == job and c["configured"] and not c["missing"], c
assert sorted(c["domains"]) == domains and c["primary_domain"] in domains, c
assert "error" not in c and not c["expired"] and not c["expires_soon"] and c["days_remaining"] > 30, c
assert "Pebble Intermediate CA" in c["issuer"], c
assert c["public_key_algorithm"] in ("ECDSA", "RSA") and c["signature_algorithm"].endswith(("RSA", "SHA256", "SHA384")), c
' "$@"
}

echo "== issue: a job whose name is not its first domain"
check "jobs add web" aw jobs add web --provider http --domain site.acmewright.test --domain www.site.acmewright.test \
  --http-webroot "$www" --extra-arg="--server=$ACME_DIRECTORY_URL"
check "issue web succeeds" aw issue web
check "web.crt exists" test -s "$certs/web.crt"
check "issued by pebble" grep -q "Pebble Intermediate CA" <(openssl x509 -in "$certs/web.crt" -noout -issuer)
check "names are the job's domains" test "$(names "$certs/web.crt")" = "site.acmewright.test,www.site.acmewright.test"
check "run row: run, success" test "$(sql "SELECT action || ' ' || success || ' ' || error FROM job_runs WHERE run_id = 1")" = "run 1 "
check "event job_succeeded spooled" test "$(sql "SELECT event_type FROM events WHERE run_id = 1")" = "acmewright.job_succeeded"
check "payload" payload_ok 1 acmewright.job_succeeded run web
check "post hook ran once" test "$(cat "$work/hook-ran")" = "hook"
check "status shows the success" grep -qE "^1 +web +true +http .* success " <(aw status web)
check "certificates list: web.crt with job web, valid" test "$(inventory_row web.crt)" = "web valid"
check "certificates list --json: web.crt from pebble" inventory_entry_ok web.crt web site.acmewright.test www.site.acmewright.test

echo "== what acmewright and lego's files show of this lego ($LEGO_FAMILY)"
aw doctor > "$work/doctor.out" 2>&1 || true
check "doctor names lego's version and family" \
  grep -qxF "lego_version: $("$lego_bin" --version | head -n 1) ($LEGO_FAMILY, $LEGO_FAMILY_SOURCE)" "$work/doctor.out"
case $LEGO_FAMILY in
  "4.x from 4.19") retry_option_state="accepted" ;;
  *) retry_option_state="not accepted" ;;
esac
for option in --dns.propagation-wait --dns.propagation-disable-ans; do
  check "doctor: $option $retry_option_state" grep -q "^lego_option $option: $retry_option_state" "$work/doctor.out"
done
email=admin@acmewright.test
server_dir=$(sed -E 's#^https://([^/]+)/.*#\1#; s#:#_#' <<<"$ACME_DIRECTORY_URL")
account_dir="$lego_path/accounts/$server_dir/$email"
case $LEGO_FAMILY in
  "5.x") account_key="$account_dir/$email.key" ;;
  *) account_key="$account_dir/keys/$email.key" ;;
esac
check "the account is registered" test -s "$account_dir/account.json"
check "the account key where $LEGO_FAMILY keeps it" test -s "$account_key"
check "accounts list shows the account" grep -qE "^$email +$server_dir( |$)" <(aw accounts list)

echo "== renew a job whose name is not its first domain"
serial_before=$(serial "$certs/web.crt")
check "days above the remaining days" aw jobs update web --days 9999
started=$(date +%s)
check "renew web succeeds" aw renew web
elapsed=$(($(date +%s) - started))
check "renewal took seconds, not a random sleep ($elapsed s)" test "$elapsed" -lt 120
check "web.crt has a new serial" test "$(serial "$certs/web.crt")" != "$serial_before"
check "web.key matches the new certificate" key_matches "$certs/web.crt" "$certs/web.key"
check "names are still exactly the job's domains" test "$(names "$certs/web.crt")" = "site.acmewright.test,www.site.acmewright.test"
check "nothing named after the first domain appeared" test -z "$(find "$certs" -name 'site.acmewright.test*' -print -quit)"
check "no staging directory left" no_staging_left
check "run row: renew, success" test "$(sql "SELECT action || ' ' || success FROM job_runs WHERE run_id = 2")" = "renew 1"
check "event job_recovered spooled" test "$(sql "SELECT event_type FROM events WHERE run_id = 2")" = "acmewright.job_recovered"
check "payload of the renewal" payload_ok 2 acmewright.job_recovered renew web

echo "== a second job named after web's first domain keeps its files"
check "jobs add site.acmewright.test" aw jobs add site.acmewright.test --provider http --domain site.acmewright.test \
  --http-webroot "$www" --extra-arg="--server=$ACME_DIRECTORY_URL"
check "issue site.acmewright.test" aw issue site.acmewright.test
site_files=(site.acmewright.test.crt site.acmewright.test.key site.acmewright.test.issuer.crt site.acmewright.test.json)
site_before=$(hashes "${site_files[@]}")
serial_before=$(serial "$certs/web.crt")
check "renew web again" aw renew web
check "web renewed" test "$(serial "$certs/web.crt")" != "$serial_before"
check "the other job's files are byte for byte unchanged" test "$(hashes "${site_files[@]}")" = "$site_before"
check "renewing a job named after its first domain works in place" aw jobs update site.acmewright.test --days 9999
serial_before=$(serial "$certs/site.acmewright.test.crt")
check "renew site.acmewright.test" aw renew site.acmewright.test
check "site.acmewright.test renewed" test "$(serial "$certs/site.acmewright.test.crt")" != "$serial_before"
check "no staging directory left" no_staging_left

echo "== a renewal that is not due changes nothing"
check "days below the remaining days" aw jobs update web --days 1
web_files=(web.crt web.key web.issuer.crt web.json)
web_before=$(hashes "${web_files[@]}")
runs_before=$(sql "SELECT count(*) FROM job_runs")
check "renew web succeeds" aw renew web
check "no file of web changed" test "$(hashes "${web_files[@]}")" = "$web_before"
check "a successful run was recorded" test "$(sql "SELECT success FROM job_runs ORDER BY run_id DESC LIMIT 1")" = "1"
check "one run more" test "$(sql "SELECT count(*) FROM job_runs")" = "$((runs_before + 1))"

echo "== a renewal whose challenge fails changes nothing of the job"
mkdir -p "$work/unserved"
check "point web at a webroot nobody serves" aw jobs update web --days 9999 --http-webroot "$work/unserved"
set +e
aw renew web > "$work/failed-renew.out" 2> "$work/failed-renew.err"
status=$?
set -e
check "renew exits 1" test "$status" -eq 1
check "one error line" test "$(wc -l < "$work/failed-renew.err")" -eq 1
check "no file of web changed" test "$(hashes "${web_files[@]}")" = "$web_before"
check "failure recorded with lego's exit status and the problem pebble named" \
  test "$(sql "SELECT action || ' ' || success FROM job_runs ORDER BY run_id DESC LIMIT 1 ")" = "renew 0" -a \
  "$(sql "SELECT count(*) FROM job_runs WHERE run_id = (SELECT max(run_id) FROM job_runs) AND error LIKE 'exit status 1: %urn:ietf:params:acme:error:%'")" = 1
check "event job_failed spooled" \
  test "$(sql "SELECT event_type FROM events ORDER BY created_at DESC LIMIT 1")" = "acmewright.job_failed"
# A failed validation fails again the same way: it is not retried.
check "not retried" test "$(grep -c 'event=renew_retry$' "$work/failed-renew.out" || true)" -eq 0
check "the run log says why" test "$(grep -c 'event=renew_not_retried$' "$work/failed-renew.out")" -eq 1
check "no staging directory left" no_staging_left

echo "== an issuance that pebble refuses"
check "jobs add refused" aw jobs add refused --provider http --domain refused.acmewright.test \
  --http-webroot "$work/unserved" --extra-arg="--server=$ACME_DIRECTORY_URL"
set +e
aw issue refused > /dev/null 2> "$work/refused.err"
status=$?
set -e
check "issue exits 1" test "$status" -eq 1
check "error line names lego's status and pebble's problem" \
  grep -q "^execution failed: exit status 1: .*urn:ietf:params:acme:error:" "$work/refused.err"
check "failed run recorded" test "$(sql "SELECT action || ' ' || success || ' ' || error FROM job_runs WHERE job_name = 'refused'")" = \
  "run 0 $(sed 's/^execution failed: //' "$work/refused.err")"
check "event job_failed" test "$(sql "SELECT event_type FROM events WHERE job_name = 'refused'")" = "acmewright.job_failed"
check "certificates list: refused has no file" test "$(inventory_row refused.crt)" = "refused missing"
check "certificates list: both certificates still valid" test "$(inventory_row web.crt) $(inventory_row site.acmewright.test.crt)" = "web valid site.acmewright.test valid"

echo "== a run while another holds the run lock"
runs_before=$(sql "SELECT count(*) FROM job_runs")
mkdir -p "$work/run"
set +e
flock "$work/run/acmewright.lock" "$bin" renew web > "$work/locked.out" 2>&1
status=$?
set -e
check "exits 0" test "$status" -eq 0
check "says another instance is running" grep -q "another acmewright instance running; exit" "$work/locked.out"
check "started no run" test "$(sql "SELECT count(*) FROM job_runs")" = "$runs_before"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
