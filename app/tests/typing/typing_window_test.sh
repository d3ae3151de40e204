#!/usr/bin/env bash
# Fast typing in the real window, under load: the launcher (a test-hook build with the real
# page) opens under Xvfb and a private Secret Service; on the signed-out account tab, xdotool
# clicks «Имя аккаунта», types "Metro_Builder" at 20 ms a key, clicks «Пароль» at once and types
# "abc", while busy loops keep every core loaded. The page's driver reads both fields back; ten
# rounds must all be right.
#   typing_window_test.sh LAUNCHER WORKDIR WITH_SECRET_SERVICE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../window_support.sh"
rounds=10

if [ "${1:-}" = "--inside" ]; then
  shift
  launcher=$1 work=$2
  driver=$work/driver
  export HALVENROD_TEST_DRIVER=$work/driver.js HALVENROD_TEST_DRIVER_DIR=$driver
  "$launcher" >"$work/launcher.out" 2>"$work/launcher.err" &
  pid=$!
  load=()
  stop() {
    for p in "${load[@]}"; do kill "$p" 2>/dev/null || true; done
    kill "$pid" 2>/dev/null || true
    wait 2>/dev/null || true
  }
  trap stop EXIT
  window=""
  find_window() { window=$(xdotool search --onlyvisible --name '^HALVENROD$' | head -n1); [ -n "$window" ]; }
  wait_for 60 "$pid" find_window || exit 0
  for _ in $(seq "$(nproc)"); do
    bash -c 'while :; do :; done' &
    load+=($!)
  done
  for round in $(seq "$rounds"); do
    wait_for 180 "$pid" grep -qx "round-$round" "$driver/steps.log" || exit 0
    read -r _ _ name_x name_y password_x password_y < <(grep -m1 "^fields $round " "$driver/driver.log")
    # The click into «Пароль» follows the last key at once ("type" takes the rest of its line
    # as text, so each field has its own run).
    xdotool mousemove --window "$window" "$name_x" "$name_y" click 1 type --delay 20 Metro_Builder
    xdotool mousemove --window "$window" "$password_x" "$password_y" click 1 type --delay 20 abc
    touch "$driver/typed-$round"
  done
  wait_for 180 "$pid" test -s "$driver/result.txt" || true
  exit 0
fi

launcher=$1 work=$2 with_secrets=$3
rm -rf "$work"
mkdir -p "$work/launcher" "$work/driver"
cp "$launcher" "$work/launcher/halvenrod"
{ echo "const ROUNDS = $rounds;"; cat "$here/page_driver.js" "$here/driver.js"; } >"$work/driver.js"
# No community answers: the account tab shows its sign-in form.
use_closed_community "$work"
xvfb-run -a -s "-screen 0 1280x800x24" "$with_secrets" "$0" --inside "$work/launcher/halvenrod" "$work"

fail() {
  echo "FAIL: $*" >&2
  echo "--- driver" >&2; cat "$work/driver/driver.log" >&2 || true
  echo "--- launcher stderr" >&2; tail -n 40 "$work/launcher.err" >&2 || true
  exit 1
}
[ -s "$work/driver/result.txt" ] || fail "the driver reported nothing"
[ "$(cat "$work/driver/result.txt")" = passed ] || fail "$(cat "$work/driver/result.txt")"
cat "$work/driver/driver.log"
echo "typing window test passed"
