#!/usr/bin/env bash
# Builds the Debian package: an optimised build configured for /usr (so that
# generated units start /usr/sbin/acmewright), then cpack, then lintian.
# Leaves dist/acmewright_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Only what building the package needs: the compiler, CMake, the libraries'
# headers, dpkg-dev for cpack's dependency scan and lintian for the check
# below. The test tools stay with the test command (scripts/install-deps.sh).
build_packages=(
  build-essential cmake ninja-build pkg-config git gzip
  libcli11-dev nlohmann-json3-dev libre2-dev libsqlite3-dev libssl-dev libcurl4-openssl-dev libfmt-dev
  dpkg-dev file lintian
)
missing=()
for p in "${build_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # Another apt (unattended-upgrades on a fresh host) may hold its lock: wait up to 10 minutes.
  apt_wait=(-o DPkg::Lock::Timeout=600)
  "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
build=${BUILD_DIR:-build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DACMEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$build" -j2
rm -rf "$root/dist/_CPack_Packages" "$root"/dist/acmewright_*.deb
(cd "$build" && cpack -G DEB -B "$root/dist")
rm -rf "$root/dist/_CPack_Packages"
lintian --fail-on error "$root"/dist/acmewright_*.deb
ls -l "$root"/dist/acmewright_*.deb
