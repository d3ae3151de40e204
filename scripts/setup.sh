#!/usr/bin/env bash
# Installs everything the build, the launcher and the tests need on Debian 12.
# Idempotent: safe to run again; apt-get skips what is already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev libfmt-dev
  rapidjson-dev
  libcurl4-openssl-dev libssl-dev openssl libsodium-dev libre2-dev
  libarchive-dev libzstd-dev zlib1g-dev libpugixml-dev libacl1-dev
  libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libbrotli-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  # GTK asks the session bus for an accessibility bus, which at-spi2-core provides: only a
  # recommends brings it. The tests list processes with procps's pgrep and ps.
  at-spi2-core procps
  nginx-light curl imagemagick xdotool
  exfat-fuse exfatprogs ntfs-3g e2fsprogs bubblewrap strace
  openjdk-17-jdk-headless
  chromium
)
# The machine may carry its own Node.js build (which bundles npm); only fall back to Debian's.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

# One query for all of them: a run with everything installed should cost next to nothing.
declare -A installed=()
while read -r name state; do
  [ "$state" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  # Only the benchmarks use nginx, each starting its own on loopback. Installed as Debian ships
  # it, it is enabled and started as a web server on port 80 of every interface (and the
  # install fails where that port is taken): it comes on its own, with no service started, and
  # is disabled.
  rest=()
  for p in "${missing[@]}"; do [ "$p" = nginx-light ] || rest+=("$p"); done
  [ "${#rest[@]}" -eq 0 ] || $SUDO apt-get install -y --no-install-recommends "${rest[@]}"
  if [ "${#rest[@]}" -lt "${#missing[@]}" ]; then
    # Maintainer scripts ask policy-rc.d (where invoke-rc.d looks) before starting a service.
    # One the machine already has is its admin's: it stays, and decides.
    policy=${DPKG_ROOT:-}/usr/sbin/policy-rc.d
    made_policy=""
    if [ ! -e "$policy" ]; then
      trap '$SUDO rm -f "$policy"' EXIT
      printf '#!/bin/sh\n# Left by HALVENROD setup while it installs nginx: no service starts.\nexit 101\n' |
        $SUDO install -m 755 /dev/stdin "$policy"
      made_policy=1
    fi
    $SUDO apt-get install -y --no-install-recommends nginx-light
    $SUDO update-rc.d nginx disable
    # Removed at once: until then no service of the machine could start.
    if [ -n "$made_policy" ]; then
      $SUDO rm -f "$policy"
      trap - EXIT
    fi
  fi
fi

# The page's toolchain needs Node 20.19+ (22.12+ on 22). Debian 12 ships 18: then the project
# keeps its own Node and npm from the npm registry in tools/node-runtime (pinned by its
# lock file); scripts/node-env.sh puts them first on PATH.
node_new_enough='const [a, b] = process.versions.node.split(".").map(Number);
  process.exit((a === 20 && b >= 19) || (a === 22 && b >= 12) || a > 22 ? 0 : 1)'
if ! node -e "$node_new_enough" 2>/dev/null; then
  runtime="$root/tools/node-runtime"
  if ! "$runtime/node_modules/.bin/node" -e "$node_new_enough" 2>/dev/null; then
    echo "setup: Node $(node --version 2>/dev/null) is too old for the page; installing the project's own into tools/node-runtime"
    (cd "$runtime" && npm ci --no-audit --no-fund)
  fi
fi
