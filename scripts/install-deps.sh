#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libcli11-dev nlohmann-json3-dev libre2-dev libsqlite3-dev libssl-dev
  libcurl4-openssl-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  lego pebble bind9-dnsutils sqlite3 openssl ca-certificates python3 procps hyperfine
  strace  # the end-to-end DNS retries watch every connection lego makes
  bind9  # the authoritative DNS server that lego's rfc2136 provider updates end to end
  systemd
  dpkg-dev lintian man-db groff-base mandoc bash-completion zsh fish
  devscripts  # hardening-check, for the package tests
  prometheus prometheus-node-exporter  # promtool checks the alert rules; check's metrics served end to end
  msmtp-mta python3-aiosmtpd  # mail targets end to end: the sendmail interface and an SMTP server on 127.0.0.1
  nginx  # the web server a job deploys to end to end, on 127.0.0.1 with the test's own configuration
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  # Test tools only: no service of these packages (prometheus, its node
  # exporter) is started; the tests start what they need on 127.0.0.1.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 0755 "$policy"
    own_policy=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    status=$?
  if [ "$own_policy" -eq 1 ]; then "${sudo_cmd[@]}" rm -f "$policy"; fi
  exit "$status"
fi
