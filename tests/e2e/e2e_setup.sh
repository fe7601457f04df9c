# The start of every end-to-end script: which acmewright, lego and pebble to
# use, the skip when the given lego is absent, the tools the script needs, the
# family of the lego, a work directory removed on success (kept on failure)
# with the test server stopped on exit, and the pass/failed/check helpers.
#
# Source it from a script with that script's arguments:
#   E2E_TAG=dns E2E_TOOLS="strace" source "$(dirname "$0")/e2e_setup.sh" "$@"
# Arguments: ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]; without the last
# three, the ones on PATH (Debian's). A lego given but absent exits 77, which
# CTest takes for a skip. Sets bin, lego_bin, pebble_bin, challtestsrv_bin,
# here, work, LEGO_FAMILY, LEGO_FAMILY_SOURCE, and counts passes and failures.

bin=$(realpath "$1")
lego_bin=${2:-$(command -v lego || echo lego)}
pebble_bin=${3:-$(command -v pebble || echo pebble)}
challtestsrv_bin=${4:-$(command -v pebble-challtestsrv || echo pebble-challtestsrv)}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/acme-test-server.sh"
source "$here/lego_family.sh"

if [ $# -gt 1 ] && [ ! -x "$lego_bin" ]; then
  echo "skipped: no lego at $lego_bin (scripts/fetch-unstable-lego.sh fetches it)"
  exit 77
fi
# shellcheck disable=SC2086 # E2E_TOOLS is a list of words
for tool in "$lego_bin" "$pebble_bin" "$challtestsrv_bin" openssl sqlite3 python3 ${E2E_TOOLS:-}; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

detect_lego_family "$lego_bin"
echo "lego at $lego_bin: $LEGO_FAMILY ($LEGO_FAMILY_SOURCE)"
echo "pebble at $pebble_bin, $challtestsrv_bin"
export ACME_PEBBLE_BIN=$pebble_bin ACME_CHALLTESTSRV_BIN=$challtestsrv_bin

work=$(mktemp -d "${TMPDIR:-/tmp}/acmewright-e2e${E2E_TAG:+-$E2E_TAG}-XXXXXX")
failures=0
passes=0
# Scripts add their own steps to stop what they started (e2e_on_exit "kill $pid").
e2e_exit_steps=()
e2e_on_exit() { e2e_exit_steps+=("$1"); }
_e2e_cleanup() {
  local step
  for step in "${e2e_exit_steps[@]}"; do eval "$step" || true; done
  acme_server_stop
  if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "kept $work for inspection" >&2; fi
}
trap _e2e_cleanup EXIT

pass() { passes=$((passes + 1)); echo "ok: $*"; }
failed() { failures=$((failures + 1)); echo "FAIL: $*" >&2; }
check() { # check "description" command...
  local what=$1
  shift
  if "$@"; then pass "$what"; else failed "$what"; fi
}

# Writes $work/config.json with the settings every end-to-end run shares (all
# files below $work, the lego under test, no wait for the run lock) and the
# script's own JSON members `extra` ("post_hook":"true","renew_retries":0),
# and points ACMEWRIGHT_CONFIG_PATH at it.
e2e_write_config() { # e2e_write_config EXTRA
  cat > "$work/config.json" <<JSON
{"global":{
  "lego_bin":"$lego_bin",
  "lego_path":"$work/lego",
  "log_file":"$work/acmewright.log",
  "lock_file":"$work/run/acmewright.lock",
  "lock_wait_seconds":0,
  "env_file":"$work/acmewright.env",
  "state_db":"$work/state/acmewright.db",
  "secret_key_file":"$work/secret.key",
  "systemd_dir":"$work/systemd",
  "default_email":"admin@acmewright.test",
  $1
}}
JSON
  export ACMEWRIGHT_CONFIG_PATH="$work/config.json"
}
