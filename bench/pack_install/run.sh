#!/usr/bin/env bash
# Pack-install benchmark: a mixed pack (2,400 small files, 88 mods, 12 large mods; about
# 436 MiB) served by nginx over TLS on 127.0.0.1. Per round, whole-process times of:
#   cold:      our full install into a fresh instance, beside curl fetching the same files
#              one after another over one connection (our install also fetches one at a time);
#   unchanged: our install of the pack the instance already holds, beside our own verify;
#   verify:    our check of the installed, current pack, beside sha256sum over the same files
#              (all three with the files in the page cache).
# Prints each round, the medians with the ratios, and what the instance holds on disk.
# Usage: bench/pack_install/run.sh [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
build=build/bench-pack

source bench/nginx_tls.sh
bench_build "$build" pack_bench
bench=$PWD/$build/bench/pack_install/pack_bench

bench_workdir halv-pack-bench
bench_certificate localhost DNS:localhost,IP:127.0.0.1

bench_pick_port
"$bench" generate "$dir" "https://localhost:$port"

bench_nginx "$dir/mirror" localhost "etag on;"
cat "$dir"/mirror/blobs/* >/dev/null

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
# Each round writes into folders of its own and nothing is deleted until the end: a burst of
# deletions just before makes the file system's inode allocation slow for whoever creates next.
results=()
for round in $(seq "$rounds"); do
  instance=$dir/instance$round
  install() { HALV_TEST_CA_FILE="$dir/ca.pem" "$bench" install "$dir" "$instance" >/dev/null; }
  mkdir -p "$dir/curl$round"
  sed "s|/curl/|/curl$round/|" "$dir/curl.cfg" > "$dir/curl$round.cfg"
  sync
  t=$(date +%s%N)
  curl -s --fail --cacert "$dir/ca.pem" -K "$dir/curl$round.cfg"
  curl_ms=$(ms "$t")
  sync
  t=$(date +%s%N)
  install
  install_ms=$(ms "$t")

  (cd "$instance" && xargs -a "$dir/paths.txt" cat >/dev/null)
  t=$(date +%s%N)
  "$bench" verify "$dir" "$instance" >/dev/null
  verify_ms=$(ms "$t")
  t=$(date +%s%N)
  install
  unchanged_ms=$(ms "$t")
  t=$(date +%s%N)
  (cd "$instance" && xargs -a "$dir/paths.txt" sha256sum >/dev/null)
  sha_ms=$(ms "$t")
  echo "round $round: cold install ${install_ms} ms, curl ${curl_ms} ms; unchanged install ${unchanged_ms} ms," \
    "verify ${verify_ms} ms; sha256sum ${sha_ms} ms"
  results+=("$install_ms $curl_ms $unchanged_ms $verify_ms $sha_ms")
done

printf '%s\n' "${results[@]}" | python3 -c '
import sys, statistics
rows = [list(map(int, l.split())) for l in sys.stdin if l.strip()]
m = [statistics.median(c) for c in zip(*rows)]
print(f"median: cold install {m[0]:.0f} ms vs curl {m[1]:.0f} ms (install/curl {m[0]/m[1]:.2f}, goal <= 1.5)")
print(f"median: unchanged install {m[2]:.0f} ms vs verify {m[3]:.0f} ms (unchanged/verify {m[2]/m[3]:.2f}, goal <= 1.1)")
print(f"median: verify {m[3]:.0f} ms vs sha256sum {m[4]:.0f} ms (verify/sha256sum {m[3]/m[4]:.2f})")
'
pack=$(du -sb --exclude=.halvenrod "$instance" | cut -f1)
meta=$(du -sb "$instance/.halvenrod" | cut -f1)
echo "on disk after the install: pack files $((pack / 1048576)) MiB, .halvenrod $((meta / 1048576)) MiB" \
  "(cache $(find "$instance/.halvenrod/cache" -type f | wc -l) files)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
