#!/usr/bin/env bash
# scripts/with-xvfb.sh runs its command against a server of its own or not at all:
# - with the first twelve displays it tries taken by servers that keep no lock file in this
#   /tmp (their sockets held here by a bus that listens on the X servers' socket names), the
#   command still gets a display of its own, with the screen it asked for, and a cookie: a client
#   without that cookie is refused;
# - where Xvfb refuses its arguments, the command does not run, and the script says why;
# - once the command has ended, the server is gone and its temporary folder too.
#   with_xvfb_test.sh WORKDIR [WITH_XVFB]
# WITH_XVFB stands in for scripts/with-xvfb.sh, taking its arguments.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/app/tests/window_support.sh"
work=$(realpath -m "$1")
with_xvfb=${2:-$src/scripts/with-xvfb.sh}
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
holder=""
finish() {
  [ -z "$holder" ] || { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; }
}
trap finish EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Twelve numbers in a row that nothing here uses, far from those the other window tests take, all
# held by one bus that listens on each one's socket name.
holds() {
  local first=$1 n config=$work/holder.conf
  for ((n = first; n < first + 13; n++)); do
    [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] || return 1
  done
  {
    echo '<busconfig><type>session</type>'
    for ((n = first; n < first + 12; n++)); do echo "<listen>unix:abstract=/tmp/.X11-unix/X$n</listen>"; done
    echo '</busconfig>'
  } >"$config"
  rm -f "$work/holder.address"
  dbus-daemon --config-file="$config" --nofork --nopidfile --print-address=3 3>"$work/holder.address" \
    2>"$work/holder.err" &
  holder=$!
  wait_for 30 "$holder" test -s "$work/holder.address" && return 0
  wait "$holder" 2>/dev/null || true
  holder=""
  return 1
}
first=""
for _ in 1 2 3 4 5; do
  candidate=$((2000 + RANDOM % 4000))
  if holds "$candidate"; then first=$candidate; break; fi
done
[ -n "$first" ] || { echo "FAIL: no twelve free display numbers could be held: $(cat "$work/holder.err" 2>/dev/null)" >&2; exit 1; }

# Which display the command was given, what a client sees there, and what one without the
# cookie is told.
cat >"$work/probe.sh" <<'SH'
#!/bin/bash
echo "$DISPLAY" >"$1/display"
timeout 60 xdotool getdisplaygeometry >"$1/geometry" 2>&1 || echo "failed: $?" >>"$1/geometry"
XAUTHORITY=/nonexistent timeout 60 xdotool getdisplaygeometry >"$1/stranger" 2>&1 || echo "refused" >>"$1/stranger"
SH
chmod +x "$work/probe.sh"

status=0
"$with_xvfb" -n "$first" -s "-screen 0 1111x777x24" "$work/probe.sh" "$work" >"$work/held.out" 2>&1 || status=$?
taken="with the displays from :$first to :$((first + 11)) taken"
if [ "$(cat "$work/geometry" 2>/dev/null)" != "1111 777" ]; then
  fail "$taken, the command was given «$(cat "$work/display" 2>/dev/null)», where a client got «$(cat "$work/geometry" 2>/dev/null)» instead of its own 1111×777 screen (exit $status) $(cat "$work/held.out")"
elif [ "$status" != 0 ]; then
  fail "$taken, it exited $status: $(cat "$work/held.out")"
elif [ "$(tail -n1 "$work/stranger")" != refused ]; then
  fail "a client without the cookie was let in: $(cat "$work/stranger")"
else
  display=$(cat "$work/display")
  [ ! -e "/tmp/.X${display#:}-lock" ] || fail "the server of $display outlived the script"
fi

status=0
"$with_xvfb" -n "$first" -s "-screen 0 notasize" touch "$work/ran" >"$work/refused.out" 2>&1 || status=$?
if [ -e "$work/ran" ]; then
  fail "the command ran although Xvfb refused its arguments (exit $status): $(cat "$work/refused.out")"
elif [ "$status" = 0 ] || ! grep -q "Invalid screen configuration notasize" "$work/refused.out"; then
  fail "where Xvfb refused its arguments, it exited $status and said: $(cat "$work/refused.out")"
fi

left=$(ls -A "$TMPDIR")
[ -z "$left" ] || fail "it left in TMPDIR: $left"
[ "$failures" = 0 ] || exit 1
echo "with-xvfb test passed"
