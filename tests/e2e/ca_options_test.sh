#!/usr/bin/env bash
# End-to-end: a job's CA options against a real pebble on 127.0.0.1 that
# requires external account binding (pebble 2.4 and 2.10 both take
# externalAccountBindingRequired and externalAccountMACKeys) and, on 2.10,
# offers the profiles "default" (90 days) and "shortlived" (6 days). The
# directory comes from the acme_server setting alone. A job without EAB is
# refused an account; one with --eab-kid and its HMAC key in the secret store
# registers it, with its --key-type; the HMAC key stays off lego's command line
# where lego reads it from its environment. Where lego has --profile, the
# certificate's lifetime shows which profile was asked for, and the six-day
# certificate is renewed by a decision made to the second: not due at half its
# lifetime, not due at a day threshold that lego 4 alone would take for due,
# renewed (with its profile) at one that reaches past its end. Where lego has
# no --profile (4.9.1), storing the job is refused with the real lego's help
# as evidence.
# Usage: ca_options_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
# Without the last three, the ones on PATH (Debian's). Exits 77, which CTest
# takes for a skip, when the given lego is absent.
set -euo pipefail

E2E_TAG=ca source "$(dirname "$0")/e2e_setup.sh" "$@"

kid=kid-1
hmac=zWNDZM6eQGHWpSRTPal5eIUYFTu7EajVIoguysqZ9wG44nMEtx3MUAsUDkMTQ12W
export ACME_PEBBLE_OPTIONS='"externalAccountBindingRequired":true,"externalAccountMACKeys":{"'$kid'":"'$hmac'"},
"profiles":{"default":{"description":"ninety days","validityPeriod":7776000},
"shortlived":{"description":"six days","validityPeriod":518400}}'
www="$work/www"
acme_server_start "$work/server" "$www"

# lego_bin is a wrapper that keeps each command line lego was given, as any
# local user could read it in the process list.
real_lego=$lego_bin
lego_bin="$work/lego-wrapper"
cat > "$lego_bin" <<SH
#!/bin/sh
printf '%s\n' "\$*" >> "$work/lego-argv"
exec "$real_lego" "\$@"
SH
chmod +x "$lego_bin"
e2e_write_config "\"post_hook\":\"true\",\"renew_retries\":0,\"acme_server\":\"$ACME_DIRECTORY_URL\""
: > "$work/acmewright.env"
export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }
crt() { echo "$work/lego/certificates/$1.crt"; }
lifetime() { # the seconds from notBefore to notAfter of job $1's certificate
  local b a
  b=$(date -u -d "$(openssl x509 -in "$(crt "$1")" -noout -startdate | cut -d= -f2)" +%s)
  a=$(date -u -d "$(openssl x509 -in "$(crt "$1")" -noout -enddate | cut -d= -f2)" +%s)
  echo $((a - b))
}
add_job() { # add_job NAME FLAGS...
  local name=$1
  shift
  aw jobs add "$name" --provider http --domain "$name" --http-webroot "$www" "$@"
}

echo "== no external account binding: pebble refuses the account"
check "jobs add plain" add_job plain.acmewright.test
if aw issue plain.acmewright.test > "$work/plain.out" 2>&1; then failed "issue without EAB fails"; else pass "issue without EAB fails"; fi
check "lego or pebble said why" grep -qiE "external ?account" "$work/plain.out"

echo "== --eab-kid and the HMAC key from the secret store"
check "jobs add with --eab-kid and --key-type" add_job eab.acmewright.test --eab-kid "$kid" --key-type EC384
out=$(aw issue eab.acmewright.test 2>&1 >/dev/null || true)
check "issue without the key stored fails before lego: $out" test "$out" = \
  "execution failed: job eab.acmewright.test: missing EAB HMAC key (acmewright secrets set eab eab.acmewright.test)"
printf '%s' "$hmac" | aw secrets set eab eab.acmewright.test
warning="job eab.acmewright.test: lego at $lego_bin takes the EAB HMAC key only on its command line"
if [ "$LEGO_FAMILY" = "4.x before 4.19" ]; then
  check "doctor warns that this lego will take the key on its command line" \
    bash -c "'$bin' doctor 2>&1 | grep -qF '$warning'"
else
  check "doctor has no such warning" bash -c "! '$bin' doctor 2>&1 | grep -qF '$warning'"
fi
check "issue registers the account and obtains the certificate" aw issue eab.acmewright.test
check "the certificate is there" test -s "$(crt eab.acmewright.test)"
check "its key is the job's EC384" \
  bash -c "openssl x509 -in '$(crt eab.acmewright.test)' -noout -text | grep -q 'NIST CURVE: P-384'"
server_dir=${ACME_DIRECTORY_URL#https://}
server_dir=${server_dir%%/*}
check "the account is pebble's, from acme_server" \
  test -f "$work/lego/accounts/${server_dir/:/_}/admin@acmewright.test/account.json"
if [ "$LEGO_FAMILY" = "4.x before 4.19" ]; then
  check "this lego took the key on its command line" grep -qF -- "--hmac $hmac" "$work/lego-argv"
else
  check "the key never stood on lego's command line" bash -c "! grep -qF '$hmac' '$work/lego-argv'"
fi
: > "$work/lego-argv"
check "a renewal of the registered account works without the key" aw renew eab.acmewright.test
check "and lego was not given the key" bash -c "! grep -qF '$hmac' '$work/lego-argv'"
check "the key is not in the run log" bash -c "! grep -qF '$hmac' '$work/acmewright.log'"

echo "== profiles"
if "$real_lego" run --help 2>/dev/null | grep -q -- "--profile"; then
  # The account of the address is registered: these jobs need no HMAC key of their own.
  check "jobs add --profile shortlived" add_job short.acmewright.test --eab-kid "$kid" --profile shortlived
  check "jobs add --profile default" add_job long.acmewright.test --eab-kid "$kid" --profile default
  check "issue short" aw issue short.acmewright.test
  check "issue long" aw issue long.acmewright.test
  short=$(lifetime short.acmewright.test)
  long=$(lifetime long.acmewright.test)
  check "shortlived: six days ($short s)" test "$short" -le 518400 -a "$short" -gt 432000
  check "default: ninety days ($long s)" test "$long" -le 7776000 -a "$long" -gt 7689600

  echo "== a six-day certificate renewed by the hour"
  job=short.acmewright.test
  sql() { sqlite3 -batch -noheader "$work/state/acmewright.db" "$1"; }
  latest_outcome() { sql "SELECT outcome FROM job_runs ORDER BY run_id DESC LIMIT 1"; }
  fingerprint() { openssl x509 -in "$(crt "$job")" -noout -fingerprint -sha256; }
  seconds_left() { echo $(($(date -u -d "$(openssl x509 -in "$(crt "$job")" -noout -enddate | cut -d= -f2)" +%s) - $(date +%s))); }
  lego_days() { grep -- " renew " "$work/lego-argv" | tail -n 1 | sed -n 's/.* --days \([0-9]*\).*/\1/p'; }
  first=$(fingerprint)
  # Half of six days is three: lego is told 3 and, five whole days before the
  # end, agrees that nothing is due.
  check "jobs update --renew-window lifetime" aw jobs update "$job" --renew-window lifetime
  aw renew "$job" > "$work/short-1.out"
  check "not due: unchanged" test "$(latest_outcome)" = "unchanged"
  check "the run log's threshold is half the lifetime in seconds" grep -qF \
    "renew_window=lifetime lifetime_seconds=$short renew_days=3 event=renew_threshold" "$work/short-1.out"
  check "lego was told 3 days" test "$(lego_days)" = 3
  check "the certificate is the same" test "$(fingerprint)" = "$first"
  # Five days, counted as lego 4 counts them (whole days left), would renew
  # a certificate with 5 days and some hours to go: acmewright, deciding to
  # the second, finds it not due and tells lego 4 days.
  check "jobs update --renew-window days --days 5" aw jobs update "$job" --renew-window days --days 5
  aw renew "$job" > "$work/short-2.out"
  left=$(seconds_left)
  logged=$(sed -n 's/.* due=false seconds_left=\([0-9]*\) threshold_seconds=432000 renew_days=5 lego_days=4 event=renew_decision.*/\1/p' "$work/short-2.out")
  check "the run log's decision: not due, to the second ($logged s left, $left now)" \
    test -n "$logged" -a "$logged" -ge "$left" -a "$logged" -le $((left + 60))
  check "still not due: unchanged" test "$(latest_outcome)" = "unchanged"
  check "lego was told 4 days" test "$(lego_days)" = 4
  check "the certificate is still the same" test "$(fingerprint)" = "$first"
  # Six days reach past the end: due now, and the real lego renews.
  check "jobs update --days 6" aw jobs update "$job" --days 6
  aw renew "$job" > "$work/short-3.out"
  check "due: renewed" test "$(latest_outcome)" = "renewed"
  check "lego was told 6 days" test "$(lego_days)" = 6
  check "no decision was needed" bash -c "! grep -q event=renew_decision '$work/short-3.out'"
  check "a new certificate" test "$(fingerprint)" != "$first"
  renewed=$(lifetime "$job")
  check "renewed with the profile: six days again ($renewed s)" test "$renewed" -le 518400 -a "$renewed" -gt 432000
else
  lego_name=$lego_bin
  out=$(add_job short.acmewright.test --profile shortlived 2>&1 || true)
  check "jobs add --profile is refused: $out" \
    test "$out" = "job short.acmewright.test: lego at $lego_name has no --profile (lego 4.22 and later have it)"
  out=$(add_job rsa.acmewright.test --key-type RSA3072 2>&1 || true)
  check "jobs add --key-type RSA3072 is refused: $out" \
    test "$out" = "job rsa.acmewright.test: lego at $lego_name has no key type RSA3072 (it offers EC256, EC384, RSA2048, RSA4096, RSA8192)"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
