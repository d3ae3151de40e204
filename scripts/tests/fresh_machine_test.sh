#!/usr/bin/env bash
# The README's road on a machine that was never set up and has no display, with Debian's
# package tools stood in: only a shell and a few core tools are on PATH. The apt-get stand-in
# brings what the road uses of a package: xvfb's xvfb-run, and nginx's service, which its
# maintainer scripts enable and then start unless policy-rc.d forbids it.
#   fresh_machine_test.sh WORKDIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath -m "$1")
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A new machine in $m: a copy of the scripts in $m/checkout, its PATH in $m/bin, the root that
# maintainer scripts see (DPKG_ROOT) in $m/root, what nginx's service did in $m/service.
new_machine() {
  m=$work/$1
  mkdir -p "$m/checkout" "$m/bin" "$m/root/usr/sbin" "$m/service"
  : >"$m/installed"
  cp -r "$src/scripts" "$m/checkout/"
  local tool
  for tool in bash dirname id install rm; do ln -s "$(command -v "$tool")" "$m/bin/$tool"; done
  # A stand-in reaches the system's tools only after the machine's own: sudo's command is the
  # stand-in apt-get, never the real one.
  stub() { printf '#!/bin/bash\nm=%q\nPATH=$PATH:/usr/sbin:/usr/bin:/sbin:/bin\n%s\n' "$m" "$2" >"$m/bin/$1"; chmod 755 "$m/bin/$1"; }
  stub sudo 'SUDO_USER=player exec "$@"'
  stub node 'exit 0'  # new enough for the page
  stub dpkg-query 'for p in "$@"; do grep -qx -- "$p" "$m/installed" && echo "$p install ok installed"; done; exit 0'
  stub update-rc.d 'echo "$*" >>"$m/update-rc.d.log"; [ "$*" != "nginx disable" ] || rm -f "$m/service/enabled"'
  # Like a container image or a fresh debootstrap root, the machine starts with empty package
  # lists: nothing can be installed before an update.
  # On a user's machine, apt-get refuses all but a command run through sudo, as it does.
  stub apt-get '
[ ! -e "$m/user" ] || [ -n "${SUDO_USER:-}" ] ||
  { echo "E: Could not open lock file /var/lib/apt/lists/lock - open (13: Permission denied)" >&2; exit 100; }
[ "$1" != update ] || { touch "$m/lists"; exit 0; }
[ "$1" = install ] || exit 0
for p in "$@"; do
  case $p in -*|install) ;; *) [ -e "$m/lists" ] || { echo "E: Unable to locate package $p" >&2; exit 100; } ;; esac
done
for p in "$@"; do
  case $p in
    -*|install) continue ;;
    xvfb)
      printf "#!/bin/bash\necho \"xvfb-run \$*\" >>%q\n" "$m/xvfb-run.log" >"$m/bin/xvfb-run"
      chmod 755 "$m/bin/xvfb-run" ;;
    nginx-light)
      touch "$m/service/enabled"
      policy=$DPKG_ROOT/usr/sbin/policy-rc.d verdict=104
      if [ -x "$policy" ]; then "$policy" nginx start; verdict=$?; fi
      [ "$verdict" = 101 ] || touch "$m/service/running" ;;
  esac
  echo "$p" >>"$m/installed"
done'
}

in_machine() {
  (cd "$m/checkout" && env -i PATH="$m/bin" DPKG_ROOT="$m/root" "$@")
}

# The README's commands that get git onto a fresh machine work as they are written: the plain
# one as root, the one with sudo as a user who has sudo.
for who in root user; do
  new_machine "git-$who"
  if [ "$who" = root ]; then
    command=$(sed -n 's/^    \(apt-get .*install -y git\)$/\1/p' "$src/README.md")
  else
    touch "$m/user"
    command=$(sed -n 's/^    \(sudo .*install -y git\)$/\1/p' "$src/README.md")
  fi
  status=0
  in_machine bash -c "${command:-false}" >"$m/out" 2>&1 || status=$?
  if [ -z "$command" ] || [ "$status" != 0 ] || ! grep -qx git "$m/installed"; then
    fail "as $who, the README's git command \"$command\" did not install git ($status): $(cat "$m/out")"
  fi
done

# Without a display the script stops at once and names a command; that command, run as it is
# written, sets the machine up and starts the script under xvfb-run.
new_machine hint
status=0
in_machine bash scripts/run.sh >"$m/out" 2>"$m/err" || status=$?
command=$(sed -n 's/.*или так: //p' "$m/err")
if [ "$status" = 0 ] || [ -z "$command" ]; then
  fail "run.sh without a display exited with $status and named no command: $(cat "$m/err")"
else
  status=0
  in_machine bash -c "$command" >"$m/hint-out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "the named command \"$command\" failed ($status): $(cat "$m/hint-out")"
  grep -qx "xvfb-run -a bash scripts/run.sh" "$m/xvfb-run.log" 2>/dev/null ||
    fail "the named command \"$command\" did not start run.sh under xvfb-run"
fi

# Setting up installs nginx for the benchmarks but leaves its service neither enabled nor
# started, and leaves policy-rc.d as it found it: absent, or the admin's own.
for admin_policy in "" $'#!/bin/sh\nexit 101\n'; do
  new_machine "setup-policy-${#admin_policy}"
  [ -z "$admin_policy" ] || printf '%s' "$admin_policy" | install -m 755 /dev/stdin "$m/root/usr/sbin/policy-rc.d"
  status=0
  in_machine bash scripts/setup.sh >"$m/out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "$m: setup failed ($status): $(cat "$m/out")"
  grep -qx nginx-light "$m/installed" || fail "$m: setup did not install nginx-light"
  [ ! -e "$m/service/running" ] || fail "$m: setup let nginx's service start"
  [ ! -e "$m/service/enabled" ] || fail "$m: setup left nginx's service enabled"
  if [ -z "$admin_policy" ]; then
    [ ! -e "$m/root/usr/sbin/policy-rc.d" ] || fail "$m: setup left its policy-rc.d behind"
  elif [ "$(cat "$m/root/usr/sbin/policy-rc.d" 2>/dev/null; echo .)" != "$admin_policy." ]; then
    fail "$m: setup changed the admin's policy-rc.d"
  fi
done

[ "$failures" = 0 ] || exit 1
echo "fresh machine: all cases passed"
