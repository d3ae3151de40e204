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

command -v nginx >/dev/null || { echo "nginx is missing: run scripts/setup.sh" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALV_TEST_HOOKS=ON -DHALV_BUILD_APP=OFF \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target pack_bench -j 4 >/dev/null
bench=$PWD/$build/bench/pack_install/pack_bench

dir=$(mktemp -d /tmp/halv-pack-bench.XXXXXX)
chmod 755 "$dir"
cleanup() {
  [ -f "$dir/nginx.pid" ] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  rm -rf "$dir"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=bench CA" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$dir/ext.cnf"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
  -extfile "$dir/ext.cnf" -out "$dir/server.pem" 2>/dev/null

port=$(( 20000 + RANDOM % 20000 ))
"$bench" generate "$dir" "https://localhost:$port" "$files" "$mib"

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
  etag on;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  server {
    listen 127.0.0.1:$port ssl;
    server_name localhost;
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    root $dir/mirror;
  }
}
CONF
nginx -c "$dir/nginx.conf" -p "$dir"
for _ in $(seq 50); do [ -f "$dir/nginx.pid" ] && break; sleep 0.1; done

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
