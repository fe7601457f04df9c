#!/usr/bin/env bash
# Builds the Debian package: an optimised build configured for /usr (so that
# generated units start /usr/sbin/acmewright), then cpack, then lintian.
# Leaves dist/acmewright_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
build=${BUILD_DIR:-build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DACMEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$build" -j2
rm -rf "$root/dist/_CPack_Packages" "$root"/dist/acmewright_*.deb
(cd "$build" && cpack -G DEB -B "$root/dist")
rm -rf "$root/dist/_CPack_Packages"
lintian --fail-on error "$root"/dist/acmewright_*.deb
ls -l "$root"/dist/acmewright_*.deb
