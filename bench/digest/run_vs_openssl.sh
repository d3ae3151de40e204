#!/usr/bin/env bash
# Prints the crypto layer's SHA-1/SHA-256 throughput and then `openssl speed` for the same
# digests and block size on this machine, so the two can be compared.
# Usage: bench/digest/run_vs_openssl.sh [build dir, default build/ci]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/ci}
echo "== crypto layer (Google Benchmark; bytes_per_second in binary units: 1G/s = 2^30 bytes/s)"
"$build/bench/digest/digest_bench" --benchmark_min_time=0.5
for alg in sha1 sha256; do
  echo "== openssl speed -evp $alg (16384-byte blocks; figures in 1000s of bytes per second)"
  openssl speed -seconds 1 -bytes 16384 -evp "$alg" 2>/dev/null | tail -2
done
