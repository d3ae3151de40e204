#!/usr/bin/env bash
# Fast typing in the real window, under load: the launcher (a test-hook build with the real
# page) opens under Xvfb and a private Secret Service; on the signed-out account tab, while busy
# loops keep every core loaded:
# - xdotool clicks «Имя аккаунта», types "Metro_Builder" at 20 ms a key, clicks «Пароль» at
#   once and types "abc"; the page's driver reads both fields back, and ten rounds must all be
#   right;
# - for each press in the table below, xdotool presses it, clicks «Имя аккаунта» at once and
#   types: the first key must reach the field well within the shell's patience for reports the
#   page never gives (made long here, so that a held key stands clear of a loaded page), and the
#   field must hold the word;
# - it types a text into «Имя аккаунта» and at once double-clicks its last word: one dblclick,
#   no third click, and the word selected.
#   typing_window_test.sh LAUNCHER WORKDIR WITH_SECRET_SERVICE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../window_support.sh"
rounds=10
# Presses the page sees no mousedown or mouseup for, or none at all, beside plain ones: a
# greyed-out button; the right button on a text field (its context menu takes the release), then
# Escape or a press elsewhere while the menu is open; the right button on text, where no menu
# opens; the middle and back buttons; a drag across text; a dragged link; a press on the window's
# right edge; a plain click on text.
cases=(disabled-button right-button menu-press right-text middle-button back-button drag link-drag edge text)
case_word=Halv_Player
# The first key after a press comes within this, half the patience given to the shell.
max_first_key_ms=5000
export HALVENROD_TEST_INPUT_PATIENCE_MS=10000
double_clicks=3
double_click_text="alpha beta"

if [ "${1:-}" = "--inside" ]; then
  shift
  launcher=$1 work=$2
  driver=$work/driver
  export HALVENROD_TEST_DRIVER=$work/driver.js HALVENROD_TEST_DRIVER_DIR=$driver
  start_launcher "$launcher" "$work"
  find_launcher_window 60 || exit 0
  load_every_core
  for round in $(seq "$rounds"); do
    wait_for 180 "$pid" grep -qx "round-$round" "$driver/steps.log" || exit 0
    read -r _ _ name_x name_y password_x password_y < <(grep -m1 "^fields $round " "$driver/driver.log")
    # The click into «Пароль» follows the last key at once ("type" takes the rest of its line
    # as text, so each field has its own run).
    xdotool mousemove --window "$window" "$name_x" "$name_y" click 1 type --delay 20 Metro_Builder
    xdotool mousemove --window "$window" "$password_x" "$password_y" click 1 type --delay 20 abc
    touch "$driver/typed-$round"
  done

  now_ms() { date +%s%3N; }
  for index in "${!cases[@]}"; do
    wait_for 180 "$pid" grep -qx "case-$index" "$driver/steps.log" || exit 0
    read -r _ _ press x y name_x name_y < <(grep -m1 "^case $index " "$driver/driver.log")
    start=$(now_ms)
    case $press in
      right-button | menu-press)
        xdotool mousemove --window "$window" "$x" "$y" click 3
        wait_for 60 "$pid" menu_open || exit 0
        start=$(now_ms)
        if [ "$press" = right-button ]; then
          xdotool key Escape
        else
          xdotool mousemove --window "$window" "$x" "$y" click 1
        fi
        wait_for 60 "$pid" menu_closed || exit 0 ;;
      right-text) xdotool mousemove --window "$window" "$x" "$y" click 3 ;;
      middle-button) xdotool mousemove --window "$window" "$x" "$y" click 2 ;;
      back-button) xdotool mousemove --window "$window" "$x" "$y" click 8 ;;
      drag) xdotool mousemove --window "$window" "$x" "$y" mousedown 1 mousemove_relative 60 0 mouseup 1 ;;
      link-drag)
        xdotool mousemove --window "$window" "$x" "$y" mousedown 1 mousemove_relative 20 20 mousemove_relative 20 20
        wait_for 60 "$pid" grep -qx "dragstart-$index" "$driver/steps.log" || exit 0
        start=$(now_ms)
        xdotool mouseup 1
        wait_for 60 "$pid" grep -qx "dragend-$index" "$driver/steps.log" || exit 0 ;;
      *) xdotool mousemove --window "$window" "$x" "$y" click 1 ;;
    esac
    xdotool mousemove --window "$window" "$name_x" "$name_y" click 1 type --delay 20 "$case_word"
    echo "$index $start" >>"$work/case-starts"
    touch "$driver/pressed-$index"
  done

  for round in $(seq "$double_clicks"); do
    wait_for 180 "$pid" grep -qx "double-$round" "$driver/steps.log" || exit 0
    read -r _ _ name_x name_y word_x word_y < <(grep -m1 "^double $round " "$driver/driver.log")
    # Off the spot of the last case's click into the field: GDK pairs a press with one just
    # before it near the same spot, however many keys came between, and on a quick machine the
    # case's click is that recent.
    xdotool mousemove --window "$window" "$((name_x + 40))" "$name_y" click 1 type --delay 20 "$double_click_text"
    xdotool mousemove --window "$window" "$word_x" "$word_y" click --repeat 2 --delay 40 1
    touch "$driver/double-clicked-$round"
  done
  wait_for 180 "$pid" test -s "$driver/result.txt" || true
  exit 0
fi

launcher=$1 work=$2 with_secrets=$3
rm -rf "$work"
mkdir -p "$work/launcher" "$work/driver"
cp "$launcher" "$work/launcher/halvenrod"
{
  echo "const ROUNDS = $rounds;"
  echo "const CASES = [$(printf "'%s'," "${cases[@]}")];"
  echo "const CASE_WORD = '$case_word';"
  echo "const DOUBLE_CLICKS = $double_clicks;"
  echo "const DOUBLE_CLICK_TEXT = '$double_click_text';"
  cat "$here/page_driver.js" "$here/driver.js"
} >"$work/driver.js"
# No community answers: the account tab shows its sign-in form.
use_closed_community "$work"
"$with_xvfb" -s "-screen 0 1280x800x24" "$with_secrets" "$0" --inside "$work/launcher/halvenrod" "$work"

fail() { driver_failure "$work" "$*"; }
[ -s "$work/driver/result.txt" ] || fail "the driver reported nothing"
[ "$(cat "$work/driver/result.txt")" = passed ] || fail "$(cat "$work/driver/result.txt")"
# Each press: when the first key reached the field, against when the press began.
late=()
for index in "${!cases[@]}"; do
  start=$(awk -v i="$index" '$1 == i { print $2 }' "$work/case-starts")
  line=$(grep -m1 "^case $index ${cases[$index]}: " "$work/driver/driver.log") || fail "no finding for ${cases[$index]}"
  first=$(sed -E 's/.*first key at ([0-9]+),.*/\1/' <<<"$line")
  text=$(sed -E 's/.*, name "(.*)"$/\1/' <<<"$line")
  delay=$((first - start))
  echo "${cases[$index]}: first key after $delay ms, name \"$text\""
  if [ "$first" -eq 0 ] || [ "$delay" -gt "$max_first_key_ms" ] || [ "$text" != "$case_word" ]; then
    late+=("${cases[$index]} (first key after $delay ms, name \"$text\")")
  fi
done
[ ${#late[@]} -eq 0 ] || fail "after a press: ${late[*]}"
cat "$work/driver/driver.log"
echo "typing window test passed"
