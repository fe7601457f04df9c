#!/bin/sh
# Fuzzes every parser harness of tests/fuzz/ with libFuzzer, each for SECONDS.
#
#   bench/fuzz.sh [SECONDS] [HARNESS...]
#
# The normal build and CI stay on g++ and only replay the seed corpora
# (ctest -L fuzz). libFuzzer needs clang, and libstdc++ 12's <expected> wants
# a compiler that announces C++20 concepts in full (__cpp_concepts 202002L):
# Debian 12's clang 14, 15 and 16 do not (16.0.6 says 201907L and finds no
# std::expected), its clang 19 (19.1.7) does. So this uses clang 19 and
# installs it with its fuzzer runtime when it is missing (as root, or through
# sudo). The harnesses, acmewright_core under them, and their sanitizers
# (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer's coverage) are
# built in build-fuzz/. Each harness starts from a copy of its seeds in
# build-fuzz/fuzz-corpus/<harness>/, which also gathers what the fuzzer finds;
# an input that crashes, leaks or hangs is written to
# build-fuzz/fuzz-findings/<harness>/, and the script ends with status 1 after
# naming every harness that found one. The harnesses write only below the
# temporary directory and reach no network.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
harnesses=${*:-"config import env_file pem_certificate der_certificate leaf_certificate unit_text accounts
  lego_description log_tail time_text spool_event json_fields job_rules endpoints schedule target_rules"}
build=build-fuzz

fuzzer_runtime=/usr/lib/llvm-19/lib/clang/19/lib/linux/libclang_rt.fuzzer-$(uname -m).a
if ! command -v clang++-19 > /dev/null || [ ! -e "$fuzzer_runtime" ]; then
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y clang-19 libclang-rt-19-dev
fi

# -O1 with the debug build's _GLIBCXX_ASSERTIONS: fast enough to fuzz, and an
# out-of-range index in the standard containers is a crash, not silence.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS_DEBUG="-g" \
  -DACMEWRIGHT_SANITIZE=ON -DACMEWRIGHT_TESTS=ON -DACMEWRIGHT_LIBFUZZER=ON
cmake --build "$build" -j4 --target fuzz_harnesses

failed=
for harness in $harnesses; do
  seeds=tests/fuzz/corpus/$harness
  [ -d "$seeds" ] || { echo "no harness $harness" >&2; exit 1; }
  work=$build/fuzz-corpus/$harness
  findings=$build/fuzz-findings/$harness
  mkdir -p "$work" "$findings"
  echo "== $harness: $seconds s"
  # The first directory receives the new inputs; the seeds stay as committed.
  if ! "$build/tests/fuzz/acmewright_fuzz_$harness" -max_total_time="$seconds" -max_len=65536 \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$work" "$seeds"; then
    failed="$failed $harness"
  fi
done

if [ -n "$failed" ]; then
  echo "findings in:$failed (inputs in $build/fuzz-findings/)" >&2
  exit 1
fi
echo "no findings"
