#!/usr/bin/env bash
# End-to-end: `acmewright revoke` with the real lego against pebble on
# 127.0.0.1. With --replace a new certificate is issued first and the old one
# revoked; without it the current one is revoked, `check` is CRITICAL and the
# next run issues anew. pebble's management interface tells each serial's status.
# Before them, a dry run against pebble standing in for the staging server
# leaves lego_path (its tree hashed), the runs and the events as they were.
# Usage: revoke_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
set -euo pipefail

E2E_TAG=revoke source "$(dirname "$0")/e2e_setup.sh" "$@"

www="$work/www"
acme_server_start "$work/server" "$www"
e2e_write_config "\"post_hook\":\"true\""
: > "$work/acmewright.env"
export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }
crt="$work/lego/certificates/web.crt"
serial() { openssl x509 -in "$crt" -noout -serial | cut -d= -f2; }
# pebble's status of the certificate with serial $1: Valid or Revoked.
status_of() {
  python3 - "$ACME_MANAGEMENT_URL/cert-status-by-serial/$1" <<'PY'
import json, ssl, sys, urllib.request
ctx = ssl.create_default_context()
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
print(json.load(urllib.request.urlopen(sys.argv[1], context=ctx, timeout=10))["Status"])
PY
}
is_status() { [ "$(status_of "$1")" = "$2" ]; }
check_state() { # check_state EXIT_STATUS PATTERN
  local status=0
  aw check > "$work/check.out" || status=$?
  cat "$work/check.out"
  [ "$status" -eq "$1" ] && grep -qE "$2" "$work/check.out"
}

check "jobs add web" aw jobs add web --provider http --domain web.acmewright.test --http-webroot "$www" \
  --extra-arg="--server=$ACME_DIRECTORY_URL"
check "issue web" aw issue web
first=$(serial)
check "the first certificate is valid" is_status "$first" Valid

echo "== dry run, pebble standing in for the staging server"
tree_hash() { (cd "$work/lego" && find . -printf '%p %m %s\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum) | sha256sum; }
runs_count() { sqlite3 "$work/state/acmewright.db" "SELECT count(*) || ' ' || (SELECT count(*) FROM events) FROM job_runs"; }
before_tree=$(tree_hash)
before_runs=$(runs_count)
check "renew --dry-run" bash -c "'$bin' renew --dry-run --staging-server '$ACME_DIRECTORY_URL' web > '$work/dry.out' && grep -q 'a certificate was issued and thrown away' '$work/dry.out'"
check "nothing under lego_path changed" test "$(tree_hash)" = "$before_tree"
check "no run row, no event" test "$(runs_count)" = "$before_runs"
check "the job's certificate is the one it was" test "$(serial)" = "$first"
check "a dry run against nothing says why" bash -c "! '$bin' renew --dry-run --staging-server https://127.0.0.1:9/dir web 2> '$work/dry.err' && grep -q 'dry run of job web against https://127.0.0.1:9/dir failed' '$work/dry.err'"
check "still nothing changed" test "$(tree_hash)" = "$before_tree"

echo "== revoke --replace"
check "refused without --yes" bash -c "! '$bin' revoke web --replace 2> '$work/err' && grep -q 'refusing to revoke without --yes' '$work/err'"
check "revoke --replace" aw revoke web --reason superseded --replace --yes
second=$(serial)
check "a new certificate is in place" test "$second" != "$first"
check "the old one is revoked" is_status "$first" Revoked
check "the new one is valid" is_status "$second" Valid
check "nothing left behind" bash -c "! ls -A '$work/lego' | grep -q '^\.revoke-'"
check "history: the replacement issued, then the revocation" bash -c \
  "sqlite3 '$work/state/acmewright.db' \"SELECT action || ' ' || outcome FROM job_runs ORDER BY run_id DESC LIMIT 2\" | tr '\n' ' ' | grep -qx 'revoke revoked run issued '"
check "check is OK with the new one" check_state 0 '^ACMEWRIGHT OK'

echo "== revoke"
check "revoke" aw revoke web --reason keyCompromise --yes
check "the current one is revoked" is_status "$second" Revoked
check "it stays on disk" test "$(serial)" = "$second"
check "check is CRITICAL: revoked" check_state 2 '^CRITICAL: web: revoked$'
check "the next renewal issues anew" aw renew web
third=$(serial)
check "a third certificate" test "$third" != "$second"
check "it is valid" is_status "$third" Valid
check "check is OK again" check_state 0 '^ACMEWRIGHT OK'

if [ "$failures" -ne 0 ]; then
  tail -n 40 "$work/acmewright.log" >&2 || true
  exit 1
fi
echo "all checks passed"
