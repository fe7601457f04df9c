#!/usr/bin/env bash
# End-to-end: challenges through a real DNS provider and through lego's own
# listeners, against one local pebble. Debian's BIND 9 runs on 127.0.0.1 as
# the authoritative server of acmewright.test with a TSIG key allowed to
# update it; pebble validates against it (-dnsserver) and the DNS job's
# resolvers are it too. A wildcard certificate is issued and renewed through
# lego's rfc2136 provider, its variables named as this lego's own help names
# them, the TSIG secret kept in acmewright's secret store and the rest in the
# environment file; the TXT records are gone afterwards, and strace sees every
# connection go to 127.0.0.1. Then an HTTP job with --http-listen and a tls
# job with --tls-listen are issued by lego's own listeners on pebble's
# httpPort and tlsPort.
# Usage: lego_providers_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
set -euo pipefail

named_bin=$(command -v named || echo /usr/sbin/named)
keygen_bin=$(command -v tsig-keygen || echo /usr/sbin/tsig-keygen)
E2E_TAG=providers E2E_TOOLS="strace dig $named_bin $keygen_bin" source "$(dirname "$0")/e2e_setup.sh" "$@"

# BIND, authoritative for acmewright.test, on a free port of 127.0.0.1.
bind_dir="$work/bind"
mkdir -p "$bind_dir"
dns_port=$(_acme_free_port)
"$keygen_bin" -a hmac-sha256 acmewright-key > "$bind_dir/key.conf"
tsig_secret=$(sed -n 's/.*secret "\(.*\)";.*/\1/p' "$bind_dir/key.conf")
cat > "$bind_dir/db.acmewright.test" <<ZONE
\$TTL 60
@ IN SOA ns.acmewright.test. admin.acmewright.test. 1 60 60 600 60
@ IN NS ns.acmewright.test.
@ IN A 127.0.0.1
* IN A 127.0.0.1
ZONE
cat > "$bind_dir/named.conf" <<CONF
include "$bind_dir/key.conf";
options {
  directory "$bind_dir";
  pid-file "$bind_dir/named.pid";
  session-keyfile "$bind_dir/session.key";
  managed-keys-directory "$bind_dir";
  listen-on port $dns_port { 127.0.0.1; };
  listen-on-v6 { none; };
  recursion no;
  notify no;
  dnssec-validation no;
};
controls { };
zone "acmewright.test" {
  type primary;
  file "$bind_dir/db.acmewright.test";
  update-policy { grant acmewright-key zonesub TXT; };
};
CONF
"$named_bin" -g -4 -c "$bind_dir/named.conf" > "$bind_dir/named.log" 2>&1 &
named_pid=$!
e2e_on_exit "kill $named_pid; wait $named_pid"
for _ in $(seq 1 100); do
  dig +short +time=1 +tries=1 @127.0.0.1 -p "$dns_port" acmewright.test SOA > /dev/null 2>&1 && break
  sleep 0.1
done
check "BIND answers for acmewright.test" test -n "$(dig +short @127.0.0.1 -p "$dns_port" acmewright.test SOA)"

ACME_DNS_SERVER="127.0.0.1:$dns_port" ACME_NO_WEBROOT_SERVER=1 acme_server_start "$work/server" "$work/www"
e2e_write_config '"post_hook":"true","renew_retries":0'
export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }

# The rfc2136 variables as this lego's help names them (RFC2136_ in 4.9.1, DNSUPDATE_ in 4.35).
prefix=$("$lego_bin" dnshelp --code rfc2136 | sed -n 's/^ *- "\([A-Z0-9]*\)_NAMESERVER".*/\1/p')
check "lego's help names the rfc2136 name server variable ($prefix)" test -n "$prefix"
cat > "$work/acmewright.env" <<ENV
${prefix}_NAMESERVER=127.0.0.1:$dns_port
${prefix}_TSIG_KEY=acmewright-key
${prefix}_TSIG_ALGORITHM=hmac-sha256.
${prefix}_PROPAGATION_TIMEOUT=30
# The wildcard and its base share one TXT name, which rfc2136 fills one after the other (60 s apart by default).
${prefix}_SEQUENCE_INTERVAL=1
ENV

# lego checks only the resolvers it is given, not the zone's name servers (on port 53).
case $LEGO_FAMILY in
  "4.x before 4.19") no_ns_check=--dns.disable-cp ;;
  "4.x from 4.19") no_ns_check=--dns.propagation-disable-ans ;;
  *) no_ns_check=--dns.propagation.disable-ans ;;
esac
job=wild
check "jobs add $job --provider rfc2136" aw jobs add "$job" --provider rfc2136 \
  --domain "*.wild.acmewright.test" --domain wild.acmewright.test --dns-resolver "127.0.0.1:$dns_port" \
  --extra-arg="--server=$ACME_DIRECTORY_URL" --extra-arg="$no_ns_check"
check "jobs add refuses a code this lego lacks" \
  bash -c "! '$bin' jobs add bad --provider route54 --domain bad.acmewright.test 2>&1 >/dev/null |
    grep -qv 'unsupported provider \"route54\": not a DNS provider of lego at'"
printf '%s' "$tsig_secret" | aw secrets set rfc2136 "${prefix}_TSIG_SECRET"
check "the TSIG secret is in the store, not in the file" bash -c "! grep -q TSIG_SECRET '$work/acmewright.env'"

# LeakSanitizer cannot run under ptrace.
traced() {
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -s 256 -v -o "$work/trace.$1" -e trace=connect,sendto,sendmsg "${@:2}"
}
check "issue $job" traced issue "$bin" issue "$job"
crt="$work/lego/certificates/$job.crt"
sans() { openssl x509 -in "$crt" -noout -ext subjectAltName 2>/dev/null; }
check "the certificate names the wildcard" bash -c "openssl x509 -in '$crt' -noout -ext subjectAltName | grep -qF 'DNS:*.wild.acmewright.test'"
serial1=$(openssl x509 -in "$crt" -noout -serial)
check "jobs update --days 9999" aw jobs update "$job" --days 9999
check "renew $job" traced renew "$bin" renew "$job"
check "the renewal is a new certificate" test "$(openssl x509 -in "$crt" -noout -serial)" != "$serial1"
check "still the wildcard" bash -c "openssl x509 -in '$crt' -noout -ext subjectAltName | grep -qF 'DNS:*.wild.acmewright.test'"
txt=$(dig +short @127.0.0.1 -p "$dns_port" _acme-challenge.wild.acmewright.test TXT)
check "the TXT records are gone (${txt:-none})" test -z "$txt"
check "the secret never reached the run log" bash -c "! grep -qF '$tsig_secret' '$work/acmewright.log'"

loopback_only() {
  python3 - "$@" <<'PY'
import re, sys
seen, elsewhere = 0, []
for path in sys.argv[1:]:
    for line in open(path):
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
check "every connection of both runs went to 127.0.0.1" loopback_only "$work/trace.issue" "$work/trace.renew"

# lego's own listeners on pebble's ports: no web server anywhere.
check "jobs add listen --http-listen" aw jobs add listen --provider http --domain listen.acmewright.test \
  --http-listen "127.0.0.1:$ACME_HTTP_PORT" --extra-arg="--server=$ACME_DIRECTORY_URL"
check "issue listen through lego's HTTP-01 listener" aw issue listen
check "jobs add alpn --provider tls-alpn-01" aw jobs add alpn --provider tls-alpn-01 --domain alpn.acmewright.test \
  --tls-listen "127.0.0.1:$ACME_TLS_PORT" --extra-arg="--server=$ACME_DIRECTORY_URL"
check "issue alpn through lego's TLS-ALPN-01 listener" aw issue alpn
for name in listen alpn; do
  check "$name has a certificate from pebble" \
    bash -c "openssl x509 -in '$work/lego/certificates/$name.crt' -noout -issuer | grep -q Pebble"
done

echo "$failures failed"
[ "$failures" -eq 0 ]
