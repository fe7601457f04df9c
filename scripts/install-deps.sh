#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcli11-dev nlohmann-json3-dev libre2-dev libsqlite3-dev libssl-dev
  libcurl4-openssl-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  lego pebble bind9-dnsutils sqlite3 openssl ca-certificates python3 procps hyperfine
  strace  # the end-to-end DNS retries watch every connection lego makes
  systemd
  dpkg-dev lintian man-db groff-base mandoc bash-completion zsh fish
  devscripts  # hardening-check, for the package tests
  prometheus prometheus-node-exporter  # promtool checks the alert rules; check's metrics served end to end
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
