#!/usr/bin/env bash
# Starts the launcher with the real embedded page in a window under Xvfb and a private
# Secret Service, and checks that the page's start-up sequence reaches the native side in
# order ("service_status", "bootstrap", "acknowledge_launcher_update", "load_catalog",
# "auth_capabilities") and that the window shows a rendered page within a generous deadline.
#   page_window_test.sh LAUNCHER WORKDIR WITH_SECRET_SERVICE
set -euo pipefail
source "$(dirname "$0")/window_support.sh"

if [ "${1:-}" = "--inside" ]; then
  shift
  launcher=$1 work=$2
  "$launcher" >"$work/launcher.out" 2>"$work/launcher.err" &
  pid=$!
  if wait_for 120 "$pid" grep -qx auth_capabilities "$work/commands.log"; then
    painted_screenshot "$work/window.png" 64 "$pid" || true
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit 0
fi

launcher=$1 work=$2 with_secrets=$3
rm -rf "$work"
mkdir -p "$work/launcher"
cp "$launcher" "$work/launcher/halvenrod"
export HALVENROD_TEST_COMMAND_LOG="$work/commands.log"
# The built-in configuration names the community's real hosts; the window gets local ones, and
# the status probe's game server is the loopback address.
use_closed_community "$work"
export HALVENROD_TEST_GAME_SERVER=127.0.0.1
"$with_xvfb" -s "-screen 0 1280x800x24" "$with_secrets" "$0" --inside "$work/launcher/halvenrod" "$work"

fail() {
  echo "FAIL: $*" >&2
  echo "--- launcher stderr" >&2; cat "$work/launcher.err" >&2 || true
  echo "--- commands" >&2; cat "$work/commands.log" >&2 || true
  exit 1
}

[ -s "$work/commands.log" ] || fail "the page called no command"
line_of() { grep -nx -m1 "$1" "$work/commands.log" | cut -d: -f1; }
previous=0
for command in service_status bootstrap acknowledge_launcher_update load_catalog auth_capabilities; do
  at=$(line_of "$command")
  [ -n "$at" ] || fail "the page never called $command"
  [ "$at" -gt "$previous" ] || fail "$command came out of order"
  previous=$at
done
[ -s "$work/window.png" ] || fail "no screenshot"
colours=$(convert "$work/window.png" -format %k info:)
[ "$colours" -gt 64 ] || fail "the window looks empty ($colours colours)"
echo "page window test passed; screenshot: $work/window.png"
