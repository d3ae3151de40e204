# Sourced by the scripts that run the page's toolchain: puts the project's own Node and npm
# first on PATH when scripts/setup.sh installed them (the machine's Node was too old).
halv_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/node-runtime/node_modules/.bin"
if [ -x "$halv_node_bin/node" ]; then
  export PATH="$halv_node_bin:$PATH"
  # Trust the machine's certificate store as Debian's own Node does, not only Node's list.
  if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
  fi
fi
unset halv_node_bin
