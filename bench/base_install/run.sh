#!/usr/bin/env bash
# Base install benchmark: mirrors the real 1.21.1 (its libraries and client jar, about 4,000
# asset objects, a Java runtime of a few hundred files) with nginx over TLS on 127.0.0.1 and
# prints, per round and as medians, `curl --parallel --parallel-max 40` saving every file,
# our cold full install (every file checked by SHA-1, as the launcher installs) with its
# files per second and peak memory, the ratio, and the warm check of the same tree.
# Usage: bench/base_install/run.sh [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
build=build/bench-base-install

command -v nginx >/dev/null || { echo "nginx is missing: run scripts/setup.sh" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALV_TEST_HOOKS=ON -DHALV_BUILD_APP=OFF \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target base_install_bench -j 4 >/dev/null
bench=$PWD/$build/bench/base_install/base_install_bench
hosts=(piston-meta.mojang.com piston-data.mojang.com libraries.minecraft.net resources.download.minecraft.net)

dir=$(mktemp -d /tmp/halv-base-install-bench.XXXXXX)
chmod 755 "$dir"
cleanup() {
  [ -f "$dir/nginx.pid" ] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  rm -rf "$dir"
}
trap cleanup EXIT

# Throwaway CA and a certificate for the game maker's host names.
san=$(printf 'DNS:%s,' "${hosts[@]}")
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=bench CA" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=${hosts[0]}" \
  -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=%sIP:127.0.0.1\nbasicConstraints=CA:FALSE\n' "$san" > "$dir/ext.cnf"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
  -extfile "$dir/ext.cnf" -out "$dir/server.pem" 2>/dev/null

"$bench" generate tessellark/base/tests/data/1.21.1.json "$dir/mirror"

port=$(( 20000 + RANDOM % 20000 ))
mkdir -p "$dir/tmp"
cat > "$dir/nginx.conf" <<CONF
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  server {
    listen 127.0.0.1:$port ssl;
    server_name ${hosts[*]};
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    root $dir/mirror/www;
  }
}
CONF
nginx -c "$dir/nginx.conf" -p "$dir"
for _ in $(seq 50); do [ -f "$dir/nginx.pid" ] && break; sleep 0.1; done

routes=$(printf "%s:443:127.0.0.1:$port," "${hosts[@]}")
export HALV_TEST_CA_FILE="$dir/ca.pem" HALV_TEST_CONNECT_TO="${routes%,}"
connect_to=()
for h in "${hosts[@]}"; do connect_to+=(--connect-to "$h:443:127.0.0.1:$port"); done
files=$(wc -l < "$dir/mirror/urls.txt")
awk -v out="$dir/curl" '{ printf "url = \"%s\"\noutput = \"%s/%d\"\n", $0, out, NR }' "$dir/mirror/urls.txt" > "$dir/curl.cfg"

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
printf '%6s %10s %10s %10s %12s %12s\n' round "curl [s]" "cold [s]" "warm [s]" "files/s" "peak [MiB]"
: > "$dir/results"
for r in $(seq "$rounds"); do
  rm -rf "$dir/curl" && mkdir -p "$dir/curl"
  t0=$(now)
  curl --parallel --parallel-max 40 --cacert "$dir/ca.pem" "${connect_to[@]}" --no-progress-meter --fail -K "$dir/curl.cfg"
  t1=$(now)
  curl_s=$(calc "$t1 - $t0")
  rm -rf "$dir/game"
  read -r _ cold_s _ cold_kib < <(${BENCH_WRAP:-} "$bench" install "$dir/mirror" "$dir/game")
  read -r _ warm_s _ warm_kib < <("$bench" install "$dir/mirror" "$dir/game")
  peak_kib=$(( cold_kib > warm_kib ? cold_kib : warm_kib ))
  rate=$(calc "int($files / $cold_s)")
  printf '%6d %10.3f %10.3f %10.3f %12d %12.1f\n' "$r" "$curl_s" "$cold_s" "$warm_s" "$rate" "$(calc "$peak_kib / 1024")"
  echo "$curl_s $cold_s $warm_s $peak_kib" >> "$dir/results"
done
c=$(awk '{print $1}' "$dir/results" | median)
o=$(awk '{print $2}' "$dir/results" | median)
w=$(awk '{print $3}' "$dir/results" | median)
p=$(awk '{print $4}' "$dir/results" | sort -n | tail -1)
mib=$(du -sm "$dir/mirror/www" | cut -f1)
echo "$files files, $mib MiB"
printf 'median: curl %.3f s, cold install %.3f s (%d files/s), ratio install/curl %.2f (target <= 1.30)\n' \
  "$c" "$o" "$(calc "int($files / $o)")" "$(calc "$o / $c")"
printf 'median: warm check %.3f s (target <= 1 s); peak memory %.1f MiB (target < 64 MiB)\n' "$w" "$(calc "$p / 1024")"
