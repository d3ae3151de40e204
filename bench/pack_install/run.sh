#!/usr/bin/env bash
# Pack-install benchmark: a pack of 300 files (about 1 GiB) served by nginx over TLS on
# 127.0.0.1. Per round, whole-process times of:
#   install: our full install into a fresh instance, beside curl fetching the same files
#            one after another over one connection (our install also fetches one at a time);
#   verify:  our check of the installed, current pack, beside sha256sum over the same files
#            (both with the files in the page cache).
# Prints each round and the medians with the ratios.
# Usage: bench/pack_install/run.sh [rounds, default 3] [files, default 300] [MiB, default 1024]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
files=${2:-300}
mib=${3:-1024}
build=build/bench-pack

source bench/nginx_tls.sh
bench_build "$build" pack_bench
bench=$PWD/$build/bench/pack_install/pack_bench

bench_workdir halv-pack-bench
bench_certificate localhost DNS:localhost,IP:127.0.0.1

bench_pick_port
"$bench" generate "$dir" "https://localhost:$port" "$files" "$mib"

bench_nginx "$dir/mirror" localhost "etag on;"

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
results=()
for round in $(seq "$rounds"); do
  rm -rf "$dir/instance" "$dir/curl"
  mkdir -p "$dir/curl"
  t=$(date +%s%N)
  curl -s --fail --cacert "$dir/ca.pem" -K "$dir/curl.cfg"
  curl_ms=$(ms "$t")
  t=$(date +%s%N)
  HALV_TEST_CA_FILE="$dir/ca.pem" "$bench" install "$dir" "$dir/instance" >/dev/null
  install_ms=$(ms "$t")
  rm -rf "$dir/curl"

  cat "$dir"/instance/mods/*.jar >/dev/null
  t=$(date +%s%N)
  sha256sum "$dir"/instance/mods/*.jar >/dev/null
  sha_ms=$(ms "$t")
  t=$(date +%s%N)
  "$bench" verify "$dir" "$dir/instance" >/dev/null
  verify_ms=$(ms "$t")
  echo "round $round: install ${install_ms} ms, curl ${curl_ms} ms; verify ${verify_ms} ms, sha256sum ${sha_ms} ms"
  results+=("$install_ms $curl_ms $verify_ms $sha_ms")
done

printf '%s\n' "${results[@]}" | python3 -c '
import sys, statistics
rows = [list(map(int, l.split())) for l in sys.stdin if l.strip()]
m = [statistics.median(c) for c in zip(*rows)]
print(f"median: install {m[0]:.0f} ms vs curl {m[1]:.0f} ms (install/curl {m[0]/m[1]:.2f})")
print(f"median: verify {m[2]:.0f} ms vs sha256sum {m[3]:.0f} ms (throughput {m[3]/m[2]:.2f}x of sha256sum)")
'
