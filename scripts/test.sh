#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors under AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/fetch-unstable-lego.sh

build=${BUILD_DIR:-build-ci}
# Configured for /usr, the prefix of the Debian package, so that the package
# tests (label "package") check the .deb made from this very build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_INSTALL_PREFIX=/usr \
  -DACMEWRIGHT_WERROR=ON -DACMEWRIGHT_SANITIZE=ON -DACMEWRIGHT_TESTS=ON
cmake --build "$build" -j2
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j2 --timeout 600
