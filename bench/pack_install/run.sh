#!/usr/bin/env bash
# Pack-install benchmark: a mixed pack (2,400 small files, 88 mods, 12 large mods; about
# 436 MiB) served by nginx over TLS on 127.0.0.1. Each round times three pairs, each pair back
# to back with its order alternating from round to round and a sync before each side:
#   cold:      our full install into a fresh instance, beside curl fetching the same files into
#              the same folder tree, one after another over one connection (our install also
#              fetches one at a time);
#   unchanged: our install of the pack the instance already holds, beside our own verify;
#   verify:    our check of the installed, current pack, beside sha256sum over the same files
#              (both with the files in the page cache).
# Prints each pair, the median of the per-pair ratios with their range, and the install's peak
# RSS at 2,500 files and at 10,000 (the memory bound: the peak may grow by at most the
# in-flight cap of 16 MiB between them).
# Usage: bench/pack_install/run.sh [rounds, default 5] [load: busy loops beside the rounds, default 0]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
load=${2:-0}
build=build/bench-pack

source bench/nginx_tls.sh
bench_build "$build" pack_bench
bench=$PWD/$build/bench/pack_install/pack_bench

loaders=()
stop_load() {
  for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null || true; done
  loaders=()
}
bench_workdir halv-pack-bench
trap 'stop_load; bench_cleanup' EXIT
bench_certificate localhost DNS:localhost,IP:127.0.0.1

bench_pick_port
"$bench" generate "$dir" "https://localhost:$port"
# The large pack shares the mirror's blob folder (its names are the contents' digests).
mkdir -p "$dir/big"
ln -s "$dir/mirror" "$dir/big/mirror"
"$bench" generate "$dir/big" "https://localhost:$port" 10000

bench_nginx "$dir/mirror" localhost "etag on;"
cat "$dir"/mirror/blobs/* >/dev/null

now() { date +%s%N; }
ms() { echo $(( ($(now) - $1) / 1000000 )); }
# Times one side into $side_ms, after writing out what the side before left dirty.
timed() {
  sync
  local t
  t=$(now)
  "$@"
  side_ms=$(ms "$t")
}
# Runs the pair "ours" "reference" in the order of the round; sets $ours_ms and $ref_ms.
pair() {
  if (( round % 2 )); then
    timed "$1"; ours_ms=$side_ms
    timed "$2"; ref_ms=$side_ms
  else
    timed "$2"; ref_ms=$side_ms
    timed "$1"; ours_ms=$side_ms
  fi
}

install() { HALV_TEST_CA_FILE="$dir/ca.pem" "$bench" install "$1" "$2" >/dev/null 2>>"$dir/rss$3.txt"; }
cold() { install "$dir" "$instance" 2500; }
unchanged() { install "$dir" "$instance" 2500; }
fetch() { curl -s --fail --create-dirs --cacert "$dir/ca.pem" -K "$dir/curl$round.cfg"; }
verify() { "$bench" verify "$dir" "$instance" >/dev/null; }
hash_all() { (cd "$instance" && xargs -a "$dir/paths.txt" sha256sum >/dev/null); }

for _ in $(seq "$load"); do
  (while :; do :; done) &
  loaders+=($!)
done

# Each round writes into folders of its own and nothing is deleted until the end: a burst of
# deletions just before makes the file system's inode allocation slow for whoever creates next.
results=()
for round in $(seq "$rounds"); do
  instance=$dir/instance$round
  sed "s|$dir/curl/|$dir/curl$round/|" "$dir/curl.cfg" > "$dir/curl$round.cfg"
  pair cold fetch
  install_ms=$ours_ms curl_ms=$ref_ms
  (cd "$instance" && xargs -a "$dir/paths.txt" cat >/dev/null)
  pair unchanged verify
  unchanged_ms=$ours_ms verify_ms=$ref_ms
  pair verify hash_all
  verify2_ms=$ours_ms sha_ms=$ref_ms
  echo "round $round: cold install ${install_ms} ms, curl ${curl_ms} ms; unchanged install ${unchanged_ms} ms," \
    "verify ${verify_ms} ms; verify ${verify2_ms} ms, sha256sum ${sha_ms} ms"
  results+=("$install_ms $curl_ms $unchanged_ms $verify_ms $verify2_ms $sha_ms")
done
stop_load

printf '%s\n' "${results[@]}" | python3 -c '
import sys, statistics
rows = [list(map(int, l.split())) for l in sys.stdin if l.strip()]
def show(label, a, b, goal):
    ratios = [r[a] / r[b] for r in rows]
    print(f"{label}: median of {len(rows)} paired ratios {statistics.median(ratios):.2f}"
          f" (pairs {min(ratios):.2f}-{max(ratios):.2f}; medians {statistics.median(r[a] for r in rows):.0f} ms"
          f" vs {statistics.median(r[b] for r in rows):.0f} ms){goal}")
show("cold install / curl", 0, 1, ", goal <= 1.3")
show("unchanged install / verify", 2, 3, ", goal <= 1.1")
show("verify / sha256sum", 4, 5, "")
'
pack=$(du -sb --exclude=.halvenrod "$instance" | cut -f1)
meta=$(du -sb "$instance/.halvenrod" | cut -f1)
echo "on disk after the install: pack files $((pack / 1048576)) MiB, .halvenrod $((meta / 1048576)) MiB" \
  "(cache $(find "$instance/.halvenrod/cache" -type f | wc -l) files)"

# Memory: one cold install of a pack four times the size, beside the largest peak above.
cat "$dir"/mirror/blobs/* >/dev/null
install "$dir/big" "$dir/instance-big" 10000
peak() { sed -n 's/^peak RSS \([0-9]*\) KiB$/\1/p' "$dir/rss$1.txt" | sort -n | tail -1; }
small=$(peak 2500) large=$(peak 10000)
python3 -c "
small, large = $small / 1024, $large / 1024
print(f'peak RSS of a cold install: 2,500 files {small:.1f} MiB, 10,000 files {large:.1f} MiB'
      f' (grew {large - small:.1f} MiB; bound: the in-flight cap, 16 MiB)')
"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) (busy loops of this run: $load)"
