#!/usr/bin/env bash
# What the window gives the page, tried with real clicks and keys in the real window under load
# (busy loops on every core, as in the typing test):
# - the start document is held back: the first frame the window paints shows the page's own
#   background, not white;
# - a right click on plain page text, then End and Return (which pick the last item of a menu,
#   the engine's «Reload» among them): the page is not loaded again and keeps its tab;
# - links to the page's own address and to one of its pictures, dragged from another program's
#   window and dropped on that text: the shell refuses each navigation, and the page stays as it
#   was;
# - a right click in a field that holds text opens a menu, and its «Select All» (its mnemonic)
#   selects the text;
# - in the about dialog's mod search, Escape closes the dialog when the search is empty; when it
#   holds text, the first Escape clears it and the second closes the dialog.
#   page_shell_window_test.sh LAUNCHER WORKDIR WITH_SECRET_SERVICE DRAG_SOURCE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../window_support.sh"

if [ "${1:-}" = "--inside" ]; then
  shift
  launcher=$1 work=$2 drag_source=$3
  driver=$work/driver
  export HALVENROD_TEST_DRIVER=$work/driver.js HALVENROD_TEST_DRIVER_DIR=$driver
  export HALVENROD_TEST_HOLD_PAGE=$work/release-page
  # Names each navigation the shell refuses.
  export HALVENROD_TEST_TRACE=$work/trace.log
  start_launcher "$launcher" "$work"
  load_every_core
  find_launcher_window 120 || exit 0
  # The first capture that shows anything: an X window starts black until it is painted.
  painted() {
    import -window "$window" "$work/first-frame.png" 2>/dev/null || return 1
    [ "$(convert "$work/first-frame.png" -format '%[fx:maxima>0]' info: 2>/dev/null || echo 0)" = 1 ]
  }
  wait_for 120 "$pid" painted || exit 0
  touch "$work/release-page"

  steps=$driver/steps.log
  step_seen() { grep -qx "$1" "$steps" 2>/dev/null; }
  starts() { grep -cx started "$steps" 2>/dev/null || true; }
  where() { grep -m1 "^$1 " "$driver/driver.log" | cut -d' ' -f2-; }
  # A document loaded again starts the driver again: the old one waits for nothing any more.
  # One that goes says so as it goes.
  reloaded() { [ "$(starts)" -gt 1 ] || step_seen left; }
  entered_or_reloaded() { step_seen enter-1 || reloaded; }
  refused() { cut -d' ' -f2- "$work/trace.log" 2>/dev/null | grep -qxF "navigation-refused $1"; }
  refused_or_reloaded() { refused "$1" || reloaded; }

  # drop_link ADDRESS X Y: drags ADDRESS as text/uri-list from another program's window, in the
  # screen's corner, and drops it at X Y in the launcher's window, with real button and motion
  # events. The pointer moves on until the drag has got as far as it should: a drag speaks to
  # the window under the pointer as the pointer moves.
  drops=0
  drop_link() {
    local address=$1 x=$2 y=$3 log source sx=1200 sy=720 moves
    drops=$((drops + 1))
    log=$work/drag-$drops.log
    "$drag_source" "$address" "$log" "$sx" "$sy" &
    source=$!
    dragged() { grep -qx "$1" "$log" 2>/dev/null; }
    # moved_until STEP X Y [WINDOW]: true once the drag is at STEP; until then, every half second,
    # a move to X Y (in WINDOW, or on the screen) or to the pixel beside it.
    moved_until() {
      dragged "$1" && return 0
      moves=$((moves + 1))
      if [ $((moves % 5)) = 1 ]; then xdotool mousemove ${4:+--window $4} "$(($2 + moves / 5 % 2))" "$3"; fi
      return 1
    }
    if wait_for 60 "$source" dragged shown &&
      xdotool mousemove "$((sx + 20))" "$((sy + 20))" mousedown 1 &&
      moves=0 && wait_for 60 "$source" moved_until begun "$((sx + 40))" "$((sy + 40))" &&
      moves=0 && wait_for 60 "$source" moved_until accepted "$x" "$y" "$window" &&
      xdotool mouseup 1 &&
      wait_for 60 "$source" dragged ended; then
      wait "$source"
      return 0
    fi
    echo "the drag of $address got no further than «$(tail -n1 "$log" 2>/dev/null)»" >"$work/no-drop"
    xdotool mouseup 1 || true
    kill "$source" 2>/dev/null || true
    wait "$source" 2>/dev/null || true
    return 1
  }

  wait_for 180 "$pid" step_seen menu-text || exit 0
  read -r x y < <(where menu-text)
  xdotool mousemove --window "$window" "$x" "$y" click 3
  wait_for 60 "$pid" step_seen contextmenu-1 || exit 0
  xdotool key End Return
  wait_for 60 "$pid" entered_or_reloaded || exit 0
  if reloaded; then
    echo "the page was loaded again after a right click on text and the keys End, Return" >"$work/reloaded"
    exit 0
  fi
  touch "$driver/done-menu-text"

  for step in drop-page drop-picture; do
    wait_for 180 "$pid" step_seen "$step" || exit 0
    read -r x y address < <(where "$step")
    drop_link "$address" "$x" "$y" || exit 0
    if ! wait_for 120 "$pid" refused_or_reloaded "$address"; then
      echo "no navigation to $address reached the shell after its drop" >"$work/no-drop"
      exit 0
    fi
    if reloaded; then
      echo "the window left the page after a drop of $address" >"$work/reloaded"
      exit 0
    fi
    touch "$driver/done-$step"
  done

  wait_for 180 "$pid" step_seen menu-field || exit 0
  read -r x y < <(where menu-field)
  xdotool mousemove --window "$window" "$x" "$y" click 3
  wait_for 60 "$pid" menu_open || { echo "no menu in the field" >"$work/no-field-menu"; exit 0; }
  xdotool key a
  wait_for 60 "$pid" menu_closed || exit 0
  touch "$driver/done-menu-field"

  for step in escape-empty type-query escape-filled escape-cleared; do
    wait_for 180 "$pid" step_seen "$step" || exit 0
    if [ "$step" = type-query ]; then
      xdotool type --delay 20 create
    else
      xdotool key Escape
    fi
    touch "$driver/done-$step"
  done
  wait_for 180 "$pid" test -s "$driver/result.txt" || true
  reloaded && echo "the window left the page before the driver was done" >"$work/reloaded"
  exit 0
fi

launcher=$1 work=$2 with_secrets=$3 drag_source=$4
rm -rf "$work"
mkdir -p "$work/launcher" "$work/driver"
cp "$launcher" "$work/launcher/halvenrod"
cat "$here/../typing/page_driver.js" "$here/driver.js" >"$work/driver.js"
# No community answers: the account tab shows its sign-in form.
use_closed_community "$work"
"$with_xvfb" -s "-screen 0 1280x800x24" "$with_secrets" "$0" --inside "$work/launcher/halvenrod" "$work" "$drag_source"

fail() { driver_failure "$work" "$*"; }
# The page's background, as its style sheet gives it.
background=$(sed -nE 's/^[[:space:]]*--bg:[[:space:]]*(#[0-9a-fA-F]+);.*/\1/p' "$here/../../web/src/styles.css" | head -n1)
[ -n "$background" ] || fail "the style sheet names no --bg"
[ -s "$work/first-frame.png" ] || fail "the window was never painted"
# Every painted pixel of that first frame is the page's background (black is not painted yet).
foreign=$(convert "$work/first-frame.png" -fuzz 1% -fill black -opaque "$background" -format '%[fx:maxima>0]' info:)
[ "$foreign" = 0 ] || fail "the first frame shows more than the page's background $background: $(convert "$work/first-frame.png" -format %c histogram:info: | sort -rn | head -n3)"
[ ! -e "$work/reloaded" ] || fail "$(cat "$work/reloaded")"
[ ! -e "$work/no-drop" ] || fail "$(cat "$work/no-drop")"
[ ! -e "$work/no-field-menu" ] || fail "a right click in a field that holds text opened no menu"
[ -s "$work/driver/result.txt" ] || fail "the driver reported nothing"
[ "$(cat "$work/driver/result.txt")" = passed ] || fail "$(cat "$work/driver/result.txt")"
echo "page shell window test passed; first frame: $work/first-frame.png"
