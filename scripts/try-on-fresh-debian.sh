#!/usr/bin/env bash
# Follows the README on a fresh Debian 12, as a newcomer types it: a minimal root built from
# Debian's packages with mmdebstrap (as `debootstrap --variant=minbase bookworm` makes it), then,
# as root in /root (0700, as Debian makes it): `apt-get update && apt-get install -y git`, a
# clone of this checkout's committed HEAD into /root/halvenrod, and `bash scripts/test.sh` in it.
# With --as-user, the same as a user who has sudo, as a desktop's first user does (a home of
# 0700, sudo without a password so that nothing waits at a prompt): the README's sudo line, the
# clone into the home and the tests.
# Not part of CI.
#   sudo bash scripts/try-on-fresh-debian.sh [--plain-chroot] [--as-user] [work-folder]
# The root is entered as a machine's own root: a mount point of its own (pivot_root in a mount
# namespace), with its own /proc, /sys, /dev, /dev/pts and /dev/shm, so that private mounts and
# user namespaces work as they do on a real machine. With --plain-chroot it is a plain chroot
# whose / is a folder of the host's root file system, where neither works: the tests that need
# them must skip there, not fail.
# HALV_FRESH_COMMAND runs another command in place of the tests (e.g. "bash scripts/setup.sh").
# The root's only Node is whatever Debian gives it. The host's network settings (apt proxy,
# locally added CA certificates, npm's settings) are copied in, so the root reaches the
# package registries the same way the host does. The work folder (default: a new one under
# /var/tmp) is kept for a look afterwards; its test.log holds the whole run.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }
plain="" as_user=""
while [ "${1:-}" = "--plain-chroot" ] || [ "${1:-}" = "--as-user" ]; do
  [ "$1" = --plain-chroot ] && plain=1 || as_user=1
  shift
done

work=${1:-$(mktemp -d /var/tmp/halv-fresh-debian.XXXXXX)}
rootfs="$work/root"
[ ! -e "$rootfs" ] || { echo "$rootfs exists already: give a new folder" >&2; exit 1; }
mkdir -p "$work"
command=${HALV_FRESH_COMMAND:-bash scripts/test.sh}
started=$SECONDS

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

# ca-certificates only to take in the host's own CA certificates (setup installs it anyway).
# No git: the README installs it.
mmdebstrap --variant=minbase --include=ca-certificates \
  --customize-hook="cp $host_config/proxy.conf \"\$1/etc/apt/apt.conf.d/90host-proxy\"" \
  --customize-hook="cp $host_config/certs/. \"\$1/usr/local/share/ca-certificates/\" -r" \
  --customize-hook="chroot \"\$1\" update-ca-certificates" \
  --customize-hook="if [ -f $host_config/npmrc ]; then cp $host_config/npmrc \"\$1/etc/npmrc\"; fi" \
  bookworm "$rootfs" "deb $mirror bookworm main" "deb $mirror bookworm-updates main"
cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
# No /etc/hosts, as in a bare root: nothing may need `localhost` looked up.

# What `git clone <this repository's address>` fetches: the committed HEAD, from a bare copy.
echo "== offering the checkout ($(git -C "$src" rev-parse --short HEAD)) as /srv/halvenrod.git"
git clone -q --bare --no-local --single-branch "$src" "$rootfs/srv/halvenrod.git"

# The README's steps, top-down, as root in root's home, or as a user with sudo in theirs.
readme="set -e
cd /root
echo \"== /root is \$(stat -c %a /root), owned by \$(stat -c %U /root)\"
apt-get update && apt-get install -y git
git clone /srv/halvenrod.git halvenrod && cd halvenrod
$command"
if [ -n "$as_user" ]; then
  steps="set -e
cd
echo \"== running as \$(id -un); \$HOME is \$(stat -c %a \"\$HOME\"), owned by \$(stat -c %U \"\$HOME\")\"
sudo apt-get update && sudo apt-get install -y git
git clone /srv/halvenrod.git halvenrod && cd halvenrod
$command"
  readme="set -e
apt-get update && apt-get install -y --no-install-recommends sudo
useradd --create-home --shell /bin/bash --groups sudo player
chmod 700 /home/player
echo 'player ALL=(ALL:ALL) NOPASSWD: ALL' >/etc/sudoers.d/player
# Its own, as a repository reached over the network would be: git refuses another user's.
chown -R player /srv/halvenrod.git
exec runuser --login --whitelist-environment=CI,LANG player --command $(printf %q "$steps")"
fi

# Own mount and PID namespaces: the root gets its own /proc, /sys, /dev/pts and /dev/shm (the
# devices are the machine's, as on a real one), and everything started inside ends with it. /tmp
# stays on the root's file system, as Debian 12 has it.
echo "== following the README in the fresh root ($([ -n "$plain" ] && echo "a plain chroot" || echo "its own mount point")); log: $work/test.log"
status=0
unshare --mount --pid --fork bash -c '
  set -e
  r=$1 plain=$2
  mount --make-rprivate /
  # A mount of its own, as the root file system of a machine is.
  [ -n "$plain" ] || mount --bind "$r" "$r"
  mount -t proc proc "$r/proc"
  mount -t sysfs -o ro sysfs "$r/sys"
  mount -t devtmpfs devtmpfs "$r/dev"
  # There is one devtmpfs, the host one: nothing is written into it, only mounted over.
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$r/dev/pts"
  mount --bind "$r/dev/pts/ptmx" "$r/dev/ptmx"
  mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
  enter=(chroot "$r")
  if [ -z "$plain" ]; then
    # The root becomes the root of the namespace (user namespaces need that), a mount point.
    mkdir -p "$r/.host"
    cd "$r"
    pivot_root . .host
    umount -l /.host
    rmdir /.host
    r=""
    enter=()
  fi
  status=0
  "${enter[@]}" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 CI=true bash -c "$3" || status=$?
  # Setting up starts and enables no service: nginx is there for the benchmarks only, and the
  # policy-rc.d that kept it from starting is gone again.
  left=$(cd "$r/" && ls -d etc/systemd/system/*.wants/nginx.service etc/rc[2-5].d/S[0-9][0-9]nginx \
           usr/sbin/policy-rc.d 2>/dev/null || true)
  running=$(grep -lx nginx "$r"/proc/[0-9]*/comm 2>/dev/null || true)
  if [ -n "$left$running" ]; then
    echo "== setting up left a service behind:" $left ${running:+"(nginx is running)"}
    [ "$status" != 0 ] || status=1
  fi
  # What the run left in /tmp: a test removes what it made.
  tmp_left=$(ls -A "$r/tmp" 2>/dev/null || true)
  [ -z "$tmp_left" ] || echo "== left in /tmp:" $tmp_left
  exit "$status"
' _ "$rootfs" "$plain" "$readme" </dev/null 2>&1 | tee "$work/test.log" || status=$?
echo "== fresh Debian 12 ($([ -n "$plain" ] && echo "plain chroot" || echo "own mount point")):" \
  "\"$command\"${as_user:+ as a user with sudo} exited with $status after $(((SECONDS - started) / 60)) min (work folder: $work)"
exit "$status"
