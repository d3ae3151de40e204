#!/usr/bin/env bash
# The page's unit tests where no name resolves, as on a minimal Debian root without
# /etc/hosts: nothing in them may look up `localhost`. They run in a mount namespace whose
# /etc/hosts is empty (or missing, as on such a root) and whose name service reads only that file.
#   page_without_hosts_test.sh WORKDIR
# Skips (77) where the page's tools are not installed or no mount namespace can be made.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath -m "$1")
rm -rf "$work"
mkdir -p "$work"
if [ ! -x "$src/app/web/node_modules/.bin/vitest" ]; then
  echo "skipped: the page's tools are not installed (npm ci in app/web)"
  exit 77
fi
: >"$work/hosts"
echo 'hosts: files' >"$work/nsswitch.conf"
source "$src/scripts/node-env.sh"
namespace=(unshare --mount)
[ "$(id -u)" = 0 ] || namespace+=(--map-root-user)
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "skipped: no mount namespace can be made here"
  exit 77
fi
# A root without /etc/hosts (a bare debootstrap root) has nothing to mount over: it lists no
# name already, and the test must not make the file on the machine.
exec "${namespace[@]}" bash -c '
  set -euo pipefail
  [ ! -e /etc/hosts ] || mount --bind "$1/hosts" /etc/hosts
  mount --bind "$1/nsswitch.conf" /etc/nsswitch.conf
  if getent hosts localhost; then
    echo "FAIL: localhost still resolves in the namespace" >&2
    exit 1
  fi
  cd "$2/app/web"
  exec node_modules/.bin/vitest run
' _ "$work" "$src"
