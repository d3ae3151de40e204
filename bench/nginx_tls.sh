# Shared set-up for the benchmark run scripts: the Release build of one benchmark, a
# throwaway directory, a throwaway CA with a server certificate, and nginx serving a folder
# over TLS on 127.0.0.1. Sourced, not run; expects `set -euo pipefail` and the repo root as cwd.

# bench_build <build dir> <target>: configures and builds one benchmark with the test hooks,
# so the CA made here can be trusted through HALV_TEST_CA_FILE.
bench_build() {
  command -v nginx >/dev/null || { echo "nginx is missing: run scripts/setup.sh" >&2; exit 1; }
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALV_TEST_HOOKS=ON -DHALV_BUILD_APP=OFF \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$1" --target "$2" -j 4 >/dev/null
}

# bench_workdir <name>: sets $dir to a fresh directory that is removed, nginx stopped, on exit.
bench_workdir() {
  dir=$(mktemp -d "/tmp/$1.XXXXXX")
  chmod 755 "$dir"
  trap bench_cleanup EXIT
}

bench_cleanup() {
  [ -f "$dir/nginx.pid" ] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  rm -rf "$dir"
}

# bench_certificate <common name> <subjectAltName list>: $dir/ca.pem and the server's
# $dir/server.pem + $dir/server.key signed by it.
bench_certificate() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=bench CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$2" > "$dir/ext.cnf"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -extfile "$dir/ext.cnf" -out "$dir/server.pem" 2>/dev/null
}

# bench_pick_port: sets $port to a random high port.
bench_pick_port() {
  port=$(( 20000 + RANDOM % 20000 ))
}

# bench_nginx <root> <server names> [extra http directive...]: serves <root> on 127.0.0.1:$port
# with the certificate above and waits for nginx to be up.
bench_nginx() {
  local root=$1 names=$2
  shift 2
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
$(for d in "$@"; do echo "  $d"; done)
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  server {
    listen 127.0.0.1:$port ssl;
    server_name $names;
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    root $root;
  }
}
CONF
  nginx -c "$dir/nginx.conf" -p "$dir"
  for _ in $(seq 50); do [ -f "$dir/nginx.pid" ] && break; sleep 0.1; done
}
