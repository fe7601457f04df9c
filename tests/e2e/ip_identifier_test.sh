#!/usr/bin/env bash
# End-to-end: an http job for the IP address 127.0.0.1. Debian 12's lego
# 4.9.1 cannot ask for one: the run is refused with a clear line before lego
# starts. Debian unstable's lego 4.35.2 gets the certificate from pebble 2.10,
# with 127.0.0.1 as its IP address, and renews it from lego's own file name.
# Usage: ip_identifier_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
set -euo pipefail

E2E_TAG=ip source "$(dirname "$0")/e2e_setup.sh" "$@"

www="$work/www"
acme_server_start "$work/server" "$www"
e2e_write_config "\"post_hook\":\"true\""
: > "$work/acmewright.env"
export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }
crt="$work/lego/certificates/ip.crt"

check "jobs add ip" aw jobs add ip --provider http --domain 127.0.0.1 --http-webroot "$www" \
  --extra-arg="--server=$ACME_DIRECTORY_URL"
check "a DNS job refuses it" bash -c "! '$bin' jobs add dnsip --provider godaddy --domain 127.0.0.1 2> '$work/err' && grep -q '127.0.0.1 is an IP address, which a godaddy job cannot validate' '$work/err'"

if [ "$LEGO_FAMILY" = "4.x before 4.19" ] && ! "$lego_bin" --version | grep -qE 'version v?4\.(1[1-9]|[2-9][0-9])'; then
  echo "== a lego before 4.11: refused"
  status=0
  aw issue ip 2> "$work/issue.err" || status=$?
  cat "$work/issue.err"
  check "issue fails" test "$status" -eq 1
  check "with the clear line" grep -q "job ip: IP address identifiers need lego 4.11 or later" "$work/issue.err"
  check "lego never ran for it" bash -c "! grep -q 'event=run_start' '$work/acmewright.log'"
else
  echo "== lego 4.11 or later: issued"
  check "issue ip" aw issue ip
  check "the certificate names 127.0.0.1" bash -c "openssl x509 -in '$crt' -noout -ext subjectAltName | grep -q 'IP Address:127.0.0.1'"
  check "renew ip" aw renew ip
  check "the renewal succeeded" test "$(sqlite3 "$work/state/acmewright.db" "SELECT success FROM job_runs ORDER BY run_id DESC LIMIT 1")" = 1
fi

if [ "$failures" -ne 0 ]; then
  tail -n 30 "$work/acmewright.log" >&2 || true
  exit 1
fi
echo "all checks passed"
