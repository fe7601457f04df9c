#!/bin/sh
# Loading an environment file of many lines, measured with hyperfine.
#
#   bench/env_file.sh [path/to/acmewright] [lines]
#
# A run command loads the environment file before it looks up its job; a job
# that does not exist ends the run right after, so the time measured is the
# start-up, the configuration and the environment file. The same run with an
# empty environment file is the baseline. Everything stays in a temporary
# directory; nothing reaches the network.
set -eu
bin=$(realpath "${1:-build/acmewright}")
lines=${2:-100000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Short lines, so that 100,000 of them stay within the 1 MiB an environment file may have.
awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "Q_%d=%d\n", i, i % 10 }' > "$dir/many.env"
: > "$dir/empty.env"
for name in many empty; do
  cat > "$dir/$name.json" <<JSON
{"global": {"state_db": "$dir/state.db", "env_file": "$dir/$name.env", "log_file": "$dir/run.log",
            "lock_file": "$dir/run.lock", "lego_path": "$dir/lego", "secret_key_file": "$dir/secret.key"}}
JSON
done
"$bin" --config "$dir/empty.json" doctor > /dev/null  # creates the state database once

hyperfine --warmup 2 --ignore-failure \
  --command-name "environment file of $lines lines" "$bin --config $dir/many.json renew no-such-job" \
  --command-name "empty environment file" "$bin --config $dir/empty.json renew no-such-job"
