#!/usr/bin/env bash
# End-to-end: a certificate that Debian's lego gets from a real pebble on
# 127.0.0.1 is judged by `acmewright check`, whose textfile Debian's
# prometheus-node-exporter serves on 127.0.0.1; curl scrapes it and finds the
# job's series. Nothing listens on or reaches anything but loopback.
# Usage: check_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
# Without the last three, the ones on PATH (Debian's).
set -euo pipefail

E2E_TAG=check E2E_TOOLS="prometheus-node-exporter curl" source "$(dirname "$0")/e2e_setup.sh" "$@"

www="$work/www"
acme_server_start "$work/server" "$www"
metrics="$work/textfile"
mkdir -p "$metrics"
e2e_write_config "\"post_hook\":\"true\",\"metrics_textfile\":\"$metrics/acmewright.prom\""
: > "$work/acmewright.env"
export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }

echo "== issue from pebble"
check "jobs add web" aw jobs add web --provider http --domain web.acmewright.test --http-webroot "$www" \
  --extra-arg="--server=$ACME_DIRECTORY_URL"
check "issue web" aw issue web

echo "== check"
status=0
aw check --textfile "$work/flag.prom" > "$work/check.out" || status=$?
cat "$work/check.out"
# pebble's certificates last five years: far from a third of their lifetime.
check "check exits 0" test "$status" -eq 0
check "status line OK with the job's days" grep -qE "^ACMEWRIGHT OK - 1 job: 1 ok \| 'web'=[0-9]+\.[0-9]{2};[0-9.]+;[0-9.]+;0;[0-9.]+$" "$work/check.out"
check "the flag's file is written" grep -q '^acmewright_job_last_run_success{job="web",provider="http"} 1$' "$work/flag.prom"
check "plain check writes metrics_textfile" aw check
check "metrics_textfile is 0644" test "$(stat -c %a "$metrics/acmewright.prom")" = 644

echo "== node_exporter serves it"
port=$(_acme_free_port)
prometheus-node-exporter --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
  --collector.textfile --collector.textfile.directory="$metrics" > "$work/exporter.log" 2>&1 &
exporter_pid=$!
e2e_on_exit "kill $exporter_pid 2> /dev/null; wait $exporter_pid 2> /dev/null"
_acme_wait_port "$port" node_exporter || { cat "$work/exporter.log" >&2; exit 1; }
curl -fsS "http://127.0.0.1:$port/metrics" > "$work/scrape.txt"
serial=$(python3 -c 'import sys; print(int(sys.argv[1], 16))' "$(openssl x509 -in "$work/lego/certificates/web.crt" -noout -serial | cut -d= -f2)")
not_after=$(date -u -d "$(openssl x509 -in "$work/lego/certificates/web.crt" -noout -enddate | cut -d= -f2)" +%s)
check "x509_cert_not_after of web.crt from pebble" grep -qE \
  "^x509_cert_not_after\{filepath=\"$work/lego/certificates/web.crt\",issuer_CN=\"Pebble Intermediate CA [0-9a-f]+\",serial_number=\"$serial\",subject_CN=\"web.acmewright.test\"\} ($not_after|[0-9.]+e\+09)$" \
  "$work/scrape.txt"
check "the job's not_after" grep -qE "^acmewright_job_certificate_not_after_seconds\{job=\"web\",provider=\"http\"\} ($not_after|[0-9.]+e\+09)$" "$work/scrape.txt"
check "the job's last success" grep -qE '^acmewright_job_last_success_timestamp_seconds\{job="web",provider="http"\} ' "$work/scrape.txt"
check "events pending" grep -qE '^acmewright_events_pending [0-9]' "$work/scrape.txt"
check "the textfile was read without error" grep -qE '^node_textfile_scrape_error 0$' "$work/scrape.txt"
check "its modification time" grep -qE '^node_textfile_mtime_seconds\{file="([^"]*/)?acmewright\.prom"\} ' "$work/scrape.txt"

if [ "$failures" -ne 0 ]; then
  echo "scrape:" >&2
  grep -E 'acmewright|x509|textfile' "$work/scrape.txt" >&2 || true
  exit 1
fi
echo "all checks passed"
