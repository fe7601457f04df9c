#!/usr/bin/env bash
# The demo: installs what is needed, builds acmewright, starts a local ACME
# test server (pebble on 127.0.0.1), and obtains a real certificate for an
# HTTP-01 job through acmewright and Debian's lego. Everything it writes stays
# under ./demo; nothing leaves loopback. The servers stop when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake -S . -B build-demo -G Ninja -DACMEWRIGHT_TESTS=OFF >/dev/null
cmake --build build-demo -j2
aw="$root/build-demo/acmewright"

demo="$root/demo"
rm -rf "$demo"
mkdir -p "$demo"
source scripts/acme-test-server.sh
trap acme_server_stop EXIT
acme_server_start "$demo/acme-server" "$demo/www"

cat > "$demo/config.json" <<JSON
{
  "global": {
    "lego_bin": "$(command -v lego)",
    "lego_path": "$demo/lego",
    "log_file": "$demo/acmewright.log",
    "lock_file": "$demo/run/acmewright.lock",
    "post_hook": "echo 'post hook: this is where nginx would be reloaded'",
    "env_file": "$demo/acmewright.env",
    "state_db": "$demo/state/acmewright.db",
    "secret_key_file": "$demo/secret.key",
    "systemd_dir": "$demo/systemd",
    "default_email": "admin@acmewright.test"
  }
}
JSON
: > "$demo/acmewright.env"
export ACMEWRIGHT_CONFIG_PATH="$demo/config.json"
# lego trusts pebble's self-signed listener through this variable.
export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; "$@"; }

step "$aw" doctor
step "$aw" jobs add web --provider http --domain web.acmewright.test --domain www.web.acmewright.test \
  --http-webroot "$demo/www" --schedule 03:15 --extra-arg="--server=$ACME_DIRECTORY_URL"
step "$aw" jobs list
step "$aw" issue web
step "$aw" status
step "$aw" history
step "$aw" accounts list
step "$aw" events list
step openssl x509 -in "$demo/lego/certificates/web.crt" -noout -subject -issuer -dates -ext subjectAltName
printf '\nThe certificate is in %s; the run log is %s.\n' "$demo/lego/certificates/web.crt" "$demo/acmewright.log"
