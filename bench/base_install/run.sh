#!/usr/bin/env bash
# Base install benchmark: mirrors the real 1.21.1 (its libraries and client jar, about 4,000
# asset objects, a Java runtime of a few hundred files) with nginx over TLS on 127.0.0.1 and
# prints, per round and as medians, `curl --parallel --parallel-max 40` saving every file,
# our cold full install (every file checked by SHA-1, as the launcher installs) with its
# files per second and peak memory, the ratio, and the warm check of the same tree beside
# `sha1sum -c` of the same files. Both sides fetch exactly the same files (only those an
# install on Linux needs) and every side is timed as a whole process.
# Usage: bench/base_install/run.sh [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
build=build/bench-base-install

source bench/nginx_tls.sh
bench_build "$build" base_install_bench
bench=$PWD/$build/bench/base_install/base_install_bench
hosts=(piston-meta.mojang.com piston-data.mojang.com libraries.minecraft.net resources.download.minecraft.net)

bench_workdir halv-base-install-bench
# Throwaway CA and a certificate for the game maker's host names.
san=$(printf 'DNS:%s,' "${hosts[@]}")
bench_certificate "${hosts[0]}" "${san}IP:127.0.0.1"

"$bench" generate tessellark/base/tests/data/1.21.1.json "$dir/mirror"

bench_pick_port
bench_nginx "$dir/mirror/www" "${hosts[*]}"

routes=$(printf "%s:443:127.0.0.1:$port," "${hosts[@]}")
export HALV_TEST_CA_FILE="$dir/ca.pem" HALV_TEST_CONNECT_TO="${routes%,}"
connect_to=()
for h in "${hosts[@]}"; do connect_to+=(--connect-to "$h:443:127.0.0.1:$port"); done
files=$(wc -l < "$dir/mirror/urls.txt")
awk -v out="$dir/curl" '{ printf "url = \"%s\"\noutput = \"%s/%d\"\n", $0, out, NR }' "$dir/mirror/urls.txt" > "$dir/curl.cfg"
awk -v out="$dir/curl" '{ printf "%s  %s/%d\n", $0, out, NR }' "$dir/mirror/sha1s.txt" > "$dir/sha1sums"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
printf '%6s %10s %10s %10s %12s %12s %12s\n' round "curl [s]" "cold [s]" "warm [s]" "sha1sum [s]" "files/s" "peak [MiB]"
: > "$dir/results"
for r in $(seq "$rounds"); do
  rm -rf "$dir/curl" && mkdir -p "$dir/curl"
  t0=$(now)
  curl --parallel --parallel-max 40 --cacert "$dir/ca.pem" "${connect_to[@]}" --no-progress-meter --fail -K "$dir/curl.cfg"
  t1=$(now)
  curl_s=$(calc "$t1 - $t0")
  rm -rf "$dir/game"
  t0=$(now)
  ${BENCH_WRAP:-} "$bench" install "$dir/mirror" "$dir/game" > "$dir/cold.out"
  t1=$(now)
  "$bench" install "$dir/mirror" "$dir/game" > "$dir/warm.out"
  t2=$(now)
  sha1sum --quiet -c "$dir/sha1sums"
  t3=$(now)
  cold_s=$(calc "$t1 - $t0")
  warm_s=$(calc "$t2 - $t1")
  sum_s=$(calc "$t3 - $t2")
  read -r _ _ fetched cold_kib < "$dir/cold.out"
  read -r _ _ _ warm_kib < "$dir/warm.out"
  if [ "$fetched" != "$files" ]; then
    echo "the install fetched $fetched files, curl $files: the two do not do the same work" >&2
    exit 1
  fi
  peak_kib=$(( cold_kib > warm_kib ? cold_kib : warm_kib ))
  rate=$(calc "int($files / $cold_s)")
  printf '%6d %10.3f %10.3f %10.3f %12.3f %12d %12.1f\n' "$r" "$curl_s" "$cold_s" "$warm_s" "$sum_s" "$rate" "$(calc "$peak_kib / 1024")"
  echo "$curl_s $cold_s $warm_s $peak_kib $sum_s" >> "$dir/results"
done
c=$(awk '{print $1}' "$dir/results" | median)
o=$(awk '{print $2}' "$dir/results" | median)
w=$(awk '{print $3}' "$dir/results" | median)
p=$(awk '{print $4}' "$dir/results" | sort -n | tail -1)
s=$(awk '{print $5}' "$dir/results" | median)
mib=$(du -sm "$dir/mirror/www" | cut -f1)
echo "$files files, $mib MiB"
printf 'median: curl %.3f s, cold install %.3f s (%d files/s), ratio install/curl %.2f (target <= 1.30)\n' \
  "$c" "$o" "$(calc "int($files / $o)")" "$(calc "$o / $c")"
printf 'median: warm check %.3f s, sha1sum -c %.3f s, ratio check/sha1sum %.2f (target <= 1.00); peak memory %.1f MiB (target < 64 MiB)\n' \
  "$w" "$s" "$(calc "$w / $s")" "$(calc "$p / 1024")"
