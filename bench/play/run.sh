#!/usr/bin/env bash
# Play benchmark: Play on a fully installed instance until the game process is spawned, per
# step and the bytes read, beside sha256sum and sha1sum hashing the same pack and runtime files in
# the same run (one pair per round, order alternating, median of the per-round ratios).
# Everything runs in-process against the launch tests' local services (HTTPS on 127.0.0.1),
# so the build needs the tests and the test hooks.
# Usage: bench/play/run.sh [rounds, default 5] [pack files, default 2500]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench-play
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALV_TEST_HOOKS=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target play_bench -j 4 >/dev/null
exec "$build/bench/play/play_bench" "${1:-5}" "${2:-2500}"
