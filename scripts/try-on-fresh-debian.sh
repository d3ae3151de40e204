#!/usr/bin/env bash
# Runs the README's test command on a fresh Debian 12: builds a minimal root from Debian's
# packages with mmdebstrap, copies this checkout's committed tree into it and runs
# `bash scripts/test.sh` there as root, in a chroot with its own /proc. Not part of CI.
#   sudo bash scripts/try-on-fresh-debian.sh [work-folder]
# HALV_FRESH_COMMAND runs another command in place of the tests (e.g. "bash scripts/setup.sh").
# The root's only Node is whatever Debian gives it. The host's network settings (apt proxy,
# locally added CA certificates, npm's settings) are copied in, so the root reaches the
# package registries the same way the host does. The work folder (default: a new one under
# /var/tmp) is kept for a look afterwards; its test.log holds the whole run.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }

work=${1:-$(mktemp -d /var/tmp/halv-fresh-debian.XXXXXX)}
rootfs="$work/root"
[ ! -e "$rootfs" ] || { echo "$rootfs exists already: give a new folder" >&2; exit 1; }
mkdir -p "$work"
command=${HALV_FRESH_COMMAND:-bash scripts/test.sh}

command -v mmdebstrap >/dev/null || { apt-get update && apt-get install -y --no-install-recommends mmdebstrap; }

# Debian's mirror as the host's apt knows it (deb822 or one-line sources).
mirror=${HALV_DEBIAN_MIRROR:-$(
  { grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}'
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{print $2}'
  } | grep -v -e security -e '^$' | grep '/debian/\?$' | head -n1 || true)}
mirror=${mirror:-http://deb.debian.org/debian}
echo "== building a minimal Debian 12 root from $mirror in $rootfs"

host_config="$work/host-config"
mkdir -p "$host_config/certs"
apt-config dump | grep -i -E '^Acquire::(https?|ftp)::Proxy' >"$host_config/proxy.conf" || true
cp /usr/local/share/ca-certificates/*.crt "$host_config/certs/" 2>/dev/null || true
[ -f /etc/npmrc ] && cp /etc/npmrc "$host_config/npmrc"

mmdebstrap --variant=minbase --include=ca-certificates,git \
  --customize-hook="cp $host_config/proxy.conf \"\$1/etc/apt/apt.conf.d/90host-proxy\"" \
  --customize-hook="cp $host_config/certs/. \"\$1/usr/local/share/ca-certificates/\" -r" \
  --customize-hook="chroot \"\$1\" update-ca-certificates" \
  --customize-hook="if [ -f $host_config/npmrc ]; then cp $host_config/npmrc \"\$1/etc/npmrc\"; fi" \
  bookworm "$rootfs" "deb $mirror bookworm main" "deb $mirror bookworm-updates main"
cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
# No /etc/hosts, as in a bare root: nothing may need `localhost` looked up.

echo "== copying the checkout ($(git -C "$src" rev-parse --short HEAD)) into /src"
mkdir -p "$rootfs/src"
git -C "$src" archive --format=tar HEAD | tar -x -C "$rootfs/src"
git -C "$rootfs/src" init -q 2>/dev/null || true

# Own mount and PID namespaces: the root gets its own /proc, /dev/shm and /dev/pts, and
# everything started inside ends with it.
echo "== running \"$command\" in the chroot (log: $work/test.log)"
status=0
unshare --mount --pid --fork --mount-proc="$rootfs/proc" bash -c '
  set -e
  r=$1
  mount -t sysfs -o ro sysfs "$r/sys"
  mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm" 2>/dev/null || { mkdir -p "$r/dev/shm"; mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"; }
  mkdir -p "$r/dev/pts"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$r/dev/pts"
  status=0
  chroot "$r" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 CI=true bash -c "cd /src && $2" || status=$?
  # Setting up starts and enables no service: nginx is there for the benchmarks only, and the
  # policy-rc.d that kept it from starting is gone again.
  left=$(cd "$r" && ls -d etc/systemd/system/*.wants/nginx.service etc/rc[2-5].d/S[0-9][0-9]nginx \
           usr/sbin/policy-rc.d 2>/dev/null || true)
  running=$(grep -lx nginx "$r"/proc/[0-9]*/comm 2>/dev/null || true)
  if [ -n "$left$running" ]; then
    echo "== setting up left a service behind:" $left ${running:+"(nginx is running)"}
    [ "$status" != 0 ] || status=1
  fi
  exit "$status"
' _ "$rootfs" "$command" </dev/null 2>&1 | tee "$work/test.log" || status=$?
echo "== fresh Debian 12: \"$command\" exited with $status (work folder: $work)"
exit "$status"
