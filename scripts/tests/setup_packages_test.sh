#!/usr/bin/env bash
# A fresh Debian 12 (debootstrap's minbase: the required packages and apt) gets nothing but what
# scripts/setup.sh asks apt for, without recommends. Resolved the way apt would resolve it on
# such a machine (a simulation against an empty package status, on this machine's package
# lists: nothing is fetched or installed), those packages bring every program that the run and
# the tests call. Setup runs against stand-ins of the package tools that note what it asks for.
# Skipped where apt has no package lists (apt-get update brings them).
#   setup_packages_test.sh WORKDIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath -m "$1")
rm -rf "$work"
mkdir -p "$work/bin" "$work/root/usr/sbin"

if ! compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
  echo "SKIP: apt has no package lists on this machine"
  exit 77
fi

# Node and npm are the machine's own here, so that setup adds neither: what they would bring
# proves nothing.
stub() { printf '#!/bin/bash\n%s\n' "$2" >"$work/bin/$1"; chmod 755 "$work/bin/$1"; }
stub sudo 'exec "$@"'
stub node 'exit 0'
stub npm 'exit 0'
stub update-rc.d 'exit 0'
stub dpkg-query 'exit 0'
stub apt-get "[ \"\$1\" = install ] || exit 0
for p in \"\$@\"; do case \$p in -*|install) ;; *) echo \"\$p\" >>'$work/asked' ;; esac; done"
status=0
(cd "$src" && PATH=$work/bin:$PATH DPKG_ROOT=$work/root bash scripts/setup.sh) >"$work/setup.out" 2>&1 || status=$?
if [ "$status" != 0 ] || [ ! -s "$work/asked" ]; then
  echo "FAIL: setup against the stand-ins failed ($status): $(cat "$work/setup.out")" >&2
  exit 1
fi

required=$(apt-cache dumpavail | awk '/^Package:/ { p = $2 } /^Priority: required$/ { print p }' | sort -u)
: >"$work/status"
status=0
# shellcheck disable=SC2046
apt-get -s -o Dir::State::status="$work/status" -o APT::Install-Recommends=false \
  install $required apt $(sort -u "$work/asked") >"$work/resolved.out" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  echo "FAIL: apt cannot resolve setup's packages on an empty machine ($status): $(tail -n 20 "$work/resolved.out")" >&2
  exit 1
fi
awk '$1 == "Inst" { print $2 }' "$work/resolved.out" | sort -u >"$work/fresh"

# Each program: who calls it.
programs=$(cat <<'PROGRAMS'
at-spi-bus-launcher the accessibility bus GTK asks for: the launcher, the run-script tests
dbus-daemon with-secret-service.sh
dbus-send with-secret-service.sh, run.sh
gnome-keyring-daemon with-secret-service.sh
setpriv with-secret-service.sh
setsid with-secret-service.sh
flock run.sh, with-secret-service.sh
secret-tool the credential store's tests
script the run-script tests' terminal
pgrep the run-script tests
ps the run-script tests
timeout the run-script tests
sha256sum run.sh
curl the community tool's test
xvfb-run the README's run where there is no display
Xvfb with-xvfb.sh
xauth with-xvfb.sh
xdotool the window tests
import the window tests
convert the window tests
bwrap the install steps' tests
unshare the install steps' tests
strace the pack install's tests
mkfs.ext4 the pack install's tests
losetup the pack install's tests
umount the pack install's tests
mkfs.exfat the pack install's tests
mount.exfat-fuse the pack install's tests
mkntfs the pack install's tests
lowntfs-3g the pack install's tests
java the local community's stand-ins
javac the local community's stand-ins
jar the local community's stand-ins
chromium the page's browser tests
PROGRAMS
)

# Where each program may lie, through its links and alternatives, and however the merged /usr
# names it; then who owns each of those paths, in one look.
declare -A paths=() owners=()
while read -r program _; do
  for dir in /usr/bin /usr/sbin /usr/libexec /bin /sbin; do
    [ -e "$dir/$program" ] || continue
    for path in "$dir/$program" "$(readlink -f "$dir/$program")"; do
      for alias in "$path" "${path#/usr}" "/usr$path"; do paths[$program]+=" $alias"; done
    done
  done
done <<<"$programs"
# "a, b:amd64: /path": the path's owners, some with their architecture.
while IFS= read -r line; do
  owners[${line##*: }]=$(sed 's/: [^:]*$//; s/, */ /g; s/:[a-z0-9]*//g' <<<"$line")
done < <(dpkg -S $(printf '%s\n' "${paths[@]}" | tr ' ' '\n' | sort -u) 2>/dev/null || true)

failures=0
while read -r program callers; do
  found=""
  for path in ${paths[$program]:-}; do found+=" ${owners[$path]:-}"; done
  found=$(tr ' ' '\n' <<<"$found" | grep . | sort -u || true)
  if [ -z "$found" ]; then
    echo "FAIL: $program ($callers) is not on this machine, which setup has set up" >&2
    failures=$((failures + 1))
  elif ! grep -qxF -f <(echo "$found") "$work/fresh"; then
    echo "FAIL: $program ($callers) comes with $(paste -sd' ' <<<"$found"), which setup does not bring on a fresh machine" >&2
    failures=$((failures + 1))
  fi
done <<<"$programs"

[ "$failures" = 0 ] || exit 1
echo "setup packages: every program comes with what setup installs"
