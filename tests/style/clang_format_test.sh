#!/usr/bin/env bash
# Fails, naming each file and line, where a C++ file under src/ or tests/
# differs from what clang-format makes of it with the project's .clang-format.
# Format a file with `clang-format -i FILE`. clang-format comes with
# scripts/install-deps.sh; without it this test fails rather than passes.
# Usage: clang_format_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
command -v clang-format > /dev/null || { echo "clang-format not installed (bash scripts/install-deps.sh)"; exit 1; }
find src tests \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z | xargs -0 clang-format --dry-run -Werror
