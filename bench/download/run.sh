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

command -v nginx >/dev/null || { echo "nginx is missing: run scripts/setup.sh" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALV_TEST_HOOKS=ON -DHALV_BUILD_APP=OFF \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target download_bench -j 4 >/dev/null
bench=$PWD/$build/bench/download/download_bench

dir=$(mktemp -d /tmp/halv-download-bench.XXXXXX)
chmod 755 "$dir"
cleanup() {
  [ -f "$dir/nginx.pid" ] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  rm -rf "$dir"
}
trap cleanup EXIT

# Throwaway CA and a certificate for localhost.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=bench CA" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$dir/ext.cnf"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
  -extfile "$dir/ext.cnf" -out "$dir/server.pem" 2>/dev/null

"$bench" generate "$dir/mirror"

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
    server_name localhost;
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    root $dir/mirror;
  }
}
CONF
nginx -c "$dir/nginx.conf" -p "$dir"
for _ in $(seq 50); do [ -f "$dir/nginx.pid" ] && break; sleep 0.1; done

mkdir -p "$dir/work"
HALV_TEST_CA_FILE="$dir/ca.pem" ${BENCH_WRAP:-} "$bench" run "https://localhost:$port" "$dir/mirror" "$dir/work" \
  "$dir/ca.pem" "$rounds"
