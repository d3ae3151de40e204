#!/bin/sh
# Runs one fuzz target for a bounded time over the seed corpus; new inputs go to a
# scratch folder in the build tree so the repository's seeds stay as they are.
# Usage: run_fuzz.sh <target> <seed folder> <scratch folder> <seconds>
set -eu
target=$1 seeds=$2 scratch=$3 seconds=$4
rm -rf "$scratch"
mkdir -p "$scratch"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$scratch" "$seeds"
