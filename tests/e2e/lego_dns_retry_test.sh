#!/usr/bin/env bash
# End-to-end: the three attempts of a failing DNS renewal pass the real lego's
# own checks of its command line. Every attempt must get past lego's flag
# parser ("flag provided but not defined") and, from 4.19, past its check of
# the propagation options ("... are mutually exclusive"), which lego only
# makes once it has reached the ACME server: so the attempts run against a
# local pebble, and the job's resolvers are a closed port on 127.0.0.1, where
# the godaddy challenge fails at the zone lookup, before any call to
# GoDaddy's API. strace watches every connection the run makes (acmewright,
# lego): each one must go to 127.0.0.1.
# Usage: lego_dns_retry_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
# Without the last three, the ones on PATH (Debian's). Exits 77, which CTest
# takes for a skip, when the given lego is absent.
set -euo pipefail

E2E_TAG=dns E2E_TOOLS="strace" source "$(dirname "$0")/e2e_setup.sh" "$@"

www="$work/www"
acme_server_start "$work/server" "$www"
closed_port=$(_acme_free_port)
e2e_write_config '"post_hook":"true","renew_retries":2,"renew_retry_backoff_seconds":1'
: > "$work/acmewright.env"
export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }

# The account and the certificate that make the DNS job's run a renewal come
# from an HTTP issuance of the same job.
job=dns.acmewright.test
check "jobs add $job" aw jobs add "$job" --provider http --domain "$job" --http-webroot "$www" \
  --extra-arg="--server=$ACME_DIRECTORY_URL"
check "issue $job over HTTP" aw issue "$job"
# The job below has the names of its certificate, so that its run stays a
# renewal (a job whose names changed is issued anew, without retries): the
# certificate is replaced with one of both names on lego's own key, signed by
# pebble's intermediate with the serial of the one pebble issued, so that a
# lego that names the certificate its order replaces (ARI) names one pebble
# knows. lego renews from whatever the file holds.
certs="$work/lego/certificates"
python3 - "$work/server/pebble.json" "$work" <<'PY'
import json, ssl, sys, urllib.request
address = json.load(open(sys.argv[1]))["pebble"]["managementListenAddress"]
context = ssl._create_unverified_context()
for path, out in (("intermediates/0", "int.pem"), ("intermediate-keys/0", "int.key")):
    with urllib.request.urlopen(f"https://{address}/{path}", context=context) as r:
        open(f"{sys.argv[2]}/{out}", "wb").write(r.read())
PY
serial=$(openssl x509 -in "$certs/$job.crt" -noout -serial | cut -d= -f2)
printf 'subjectAltName=DNS:%s,DNS:retry.%s\nbasicConstraints=critical,CA:FALSE\nauthorityKeyIdentifier=keyid\n' \
  "$job" "$job" > "$work/both.ext"
openssl req -new -key "$certs/$job.key" -subj "/CN=$job" -out "$work/both.csr"
check "a certificate of both names" openssl x509 -req -in "$work/both.csr" -CA "$work/int.pem" \
  -CAkey "$work/int.key" -set_serial "0x$serial" -days 90 -extfile "$work/both.ext" -out "$certs/$job.crt"
# A name the account never proved: pebble 2.10 sometimes hands the renewal's
# order the authorization the HTTP issuance left valid, whatever
# PEBBLE_AUTHZREUSE says, and a renewal with nothing to prove cannot fail.
check "make it a godaddy job whose resolvers nobody serves" aw jobs update "$job" --provider godaddy \
  --domain "$job" --domain "retry.$job" --dns-resolver "127.0.0.1:$closed_port" --days 9999

# LeakSanitizer cannot run under ptrace: a sanitizer build checks leaks everywhere but here.
set +e
GODADDY_API_KEY=not-a-key GODADDY_API_SECRET=not-a-secret \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  strace -f -qq -s 256 -v -o "$work/trace" -e trace=execve,connect,sendto,sendmsg \
  "$bin" renew "$job" > "$work/renew.out" 2> "$work/renew.err"
status=$?
set -e
check "the renewal fails" test "$status" -eq 1
check "after three attempts" test "$(grep -c 'event=renew_retry$' "$work/renew.out")" -eq 2

# lego's command line of each attempt, as it was started: one line each, the
# arguments separated by blanks.
grep -F "execve(\"$lego_bin\"" "$work/trace" | grep -vE '"--(version|help)"\]' |
  sed -E 's/^[0-9]+ +execve\("[^"]*", \[//; s/\], \[.*$//; s/", "/ /g; s/^"//; s/"$//' > "$work/attempts"
check "three lego runs" test "$(wc -l < "$work/attempts")" -eq 3
attempt() { sed -n "${1}p" "$work/attempts"; }
has() { [[ " $1 " == *" $2 "* ]]; }
lacks() { ! grep -q -- "$1" "$2"; }  # lacks TEXT FILE
case $LEGO_FAMILY in
  "4.x before 4.19")
    check "attempt 2 adds no flag" test "$(attempt 2)" = "$(attempt 1)"
    check "attempt 3 adds --dns.disable-cp" has "$(attempt 3)" --dns.disable-cp
    check "the provider's time-out replaces the wait" \
      grep -q "attempt=2 option=--dns.propagation-wait replacement=GODADDY_PROPAGATION_TIMEOUT=300" "$work/renew.out" ;;
  "4.x from 4.19")
    check "attempt 2 adds the wait" has "$(attempt 2)" "--dns.propagation-wait 300s"
    check "attempt 3 adds the wait" has "$(attempt 3)" "--dns.propagation-wait 300s"
    check "never beside disable-ans" lacks --dns.propagation-disable-ans "$work/attempts" ;;
  "5.x")
    check "attempt 3 adds the wait in lego 5's spelling" has "$(attempt 3)" "--dns.propagation.wait 300s" ;;
esac
for refusal in "flag provided but not defined" "Incorrect Usage" "mutually exclusive"; do
  check "lego never said: $refusal" lacks "$refusal" "$work/renew.out"
done
# Past the flags and the ACME server, each attempt asked the closed resolver for the zone.
zone_lookups=$(grep -c "godaddy: .*127.0.0.1:$closed_port" "$work/renew.out" || true)
if [ "$LEGO_FAMILY" != "5.x" ]; then
  zone_lookups=$(grep -c "error presenting token: godaddy: .*127.0.0.1:$closed_port" "$work/renew.out" || true)
fi
check "every attempt reached the zone lookup ($zone_lookups)" test "$zone_lookups" -ge 3

# Every address any process of the run connected or sent to.
loopback_only() {
  python3 - "$work/trace" <<'PY'
import re, sys
seen, elsewhere = 0, []
for line in open(sys.argv[1]):
    for m in re.finditer(r'sa_family=AF_INET6?, [^}]*', line):
        seen += 1
        a = re.search(r'inet_addr\("([^"]+)"\)', m.group(0)) or re.search(r'inet_pton\(AF_INET6, "([^"]+)"', m.group(0))
        if not a or a.group(1) != "127.0.0.1":
            elsewhere.append(line.strip())
print(f"{seen} connections and sends with an address")
for line in elsewhere:
    print("not to 127.0.0.1:", line)
sys.exit(1 if elsewhere or seen == 0 else 0)
PY
}
check "every connection went to 127.0.0.1" loopback_only

echo "$failures failed"
[ "$failures" -eq 0 ]
