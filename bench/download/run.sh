#!/usr/bin/env bash
# Download benchmark: serves a generated mirror (4,000 small files and 40 files of 1-10 MiB)
# with nginx over TLS on 127.0.0.1 and prints, per round and as medians, the time of
# `curl --parallel --parallel-max 40` saving every file, our cold download with full SHA-1
# checks, the ratio, and our warm run (everything cached and current).
# Usage: bench/download/run.sh [rounds, default 3]
# Builds download_bench in build/bench-download (Release, with the test hooks so that the
# throwaway CA made here can be trusted through HALV_TEST_CA_FILE).
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
build=build/bench-download

source bench/nginx_tls.sh
bench_build "$build" download_bench
bench=$PWD/$build/bench/download/download_bench

bench_workdir halv-download-bench
# Throwaway CA and a certificate for localhost.
bench_certificate localhost DNS:localhost,IP:127.0.0.1

"$bench" generate "$dir/mirror"

bench_pick_port
bench_nginx "$dir/mirror" localhost

mkdir -p "$dir/work"
HALV_TEST_CA_FILE="$dir/ca.pem" ${BENCH_WRAP:-} "$bench" run "https://localhost:$port" "$dir/mirror" "$dir/work" \
  "$dir/ca.pem" "$rounds"
