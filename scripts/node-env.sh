# Sourced by the scripts that run the page's toolchain: puts the project's own Node and npm
# first on PATH when scripts/setup.sh installed them (the machine's Node was too old).
halv_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/node-runtime/node_modules/.bin"
if [ -x "$halv_node_bin/node" ]; then
  export PATH="$halv_node_bin:$PATH"
fi
unset halv_node_bin
