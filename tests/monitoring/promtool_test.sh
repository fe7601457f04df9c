#!/usr/bin/env bash
# The shipped alert rules and the metrics `check` writes, checked by Debian's
# promtool (package prometheus, installed by scripts/install-deps.sh):
# `promtool check rules` and `promtool test rules` for the rules file,
# `promtool check metrics` for a textfile written by `acmewright check` over a
# job whose certificate was made here with openssl. Exit 77 (skipped) when
# promtool is not installed.
# Usage: promtool_test.sh SOURCE_DIR ACMEWRIGHT_BINARY
set -euo pipefail
src=$1
bin=$2
command -v promtool > /dev/null || { echo "promtool not installed (bash scripts/install-deps.sh)"; exit 77; }

promtool check rules "$src/packaging/acmewright.rules.yml"
promtool test rules "$src/tests/monitoring/acmewright.rules.test.yml"

work=$(mktemp -d "${TMPDIR:-/tmp}/acmewright-promtool-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lego/certificates" "$work/metrics"
cat > "$work/config.json" <<JSON
{"global":{"lego_bin":"/bin/false","lego_path":"$work/lego","log_file":"$work/acmewright.log",
  "lock_file":"$work/run/acmewright.lock","env_file":"$work/acmewright.env","state_db":"$work/state/acmewright.db",
  "secret_key_file":"$work/secret.key","systemd_dir":"$work/systemd","post_hook":"true",
  "metrics_textfile":"$work/metrics/acmewright.prom","renewal_info":false}}
JSON
aw() { "$bin" --config "$work/config.json" "$@"; }
aw jobs add web --provider http --domain web.example.org --http-webroot /var/www/html > /dev/null
aw jobs add planned --provider http --domain planned.example.org --http-webroot /var/www/html > /dev/null
# A quote and a backslash in the common name, which the label values escape.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 45 \
  -subj '/O=Test CA/CN=web "quoted" \\ example' -addext subjectAltName=DNS:web.example.org \
  -keyout "$work/web.key" -out "$work/lego/certificates/web.crt" 2> /dev/null

status=0
aw check > "$work/check.out" || status=$?
# web has 45 days left; planned never issued one: both OK.
[ "$status" -eq 0 ] || { echo "check exited $status, want 0:"; cat "$work/check.out"; exit 1; }
promtool check metrics < "$work/metrics/acmewright.prom"
grep -qF 'subject_CN="web \"quoted\" \\ example"} ' "$work/metrics/acmewright.prom" ||
  { echo "no escaped subject_CN of web.crt:"; cat "$work/metrics/acmewright.prom"; exit 1; }
echo "promtool accepts the rules, their tests and the metrics of check"
