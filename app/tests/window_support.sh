# Sourced by the window tests. Waits by polling for the condition itself, with deadlines
# generous enough for a busy machine.

# wait_for DEADLINE_SECONDS PID COMMAND...: true once COMMAND succeeds; false when the
# deadline passes or the process PID ends first.
wait_for() {
  local deadline=$((SECONDS + $1)) pid=$2
  shift 2
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# within DEADLINE_SECONDS COMMAND...: true once COMMAND succeeds; false when the deadline passes.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# marked MARK [SESSION]: "pid state command" of each live process carrying HALV_RUN_MARK=MARK in
# its environment (which it inherits however far it moves) or belonging to SESSION.
marked() {
  local pids
  pids=$(grep -l -z -x "HALV_RUN_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | tr '\n' ' ') || true
  ps -e -o pid=,sid=,stat=,args= | awk -v pids=" $pids" -v sid="${2:-none}" '
    $3 !~ /^Z/ && (index(pids, " " $1 " ") || $2 == sid) {
      line = $1 " " $3
      for (i = 4; i <= NF; i++) line = line " " $i
      print substr(line, 1, 200)
    }'
}

# A screenshot of the whole screen in FILE once it shows more than MIN_COLOURS colours (a
# painted page, not a blank window); the last try stays in FILE when it never does.
#   painted_screenshot FILE MIN_COLOURS PID
painted_screenshot() {
  local file=$1 min=$2 pid=$3
  screen_painted() {
    import -window root "$file" 2>/dev/null || return 1
    [ "$(convert "$file" -format %k info: 2>/dev/null || echo 0)" -gt "$min" ]
  }
  wait_for 90 "$pid" screen_painted
}

# The X server of the window tests: one of their own, found free whatever else runs here.
with_xvfb="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/with-xvfb.sh"

# The tests run the program against a configuration of their own: nothing is looked up or
# reached outside the machine.
export HALVENROD_TEST_CONFIG
HALVENROD_TEST_CONFIG="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/window-config.json"
export HALVENROD_TEST_GAME_SERVER=127.0.0.1

# In a sanitizer build the launcher's exit would count what GTK and WebKit keep allocated
# until the end: their leaks are not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Points the launcher at local copies of its configuration and update trust whose hosts are
# routed to a closed loopback port: the window starts as it would with no network, and no
# outside name is looked up or reached.
use_closed_community() {
  local work=$1
  cat >"$work/launcher-config.json" <<'JSON'
{"catalogUrl":"https://files.halvenrod.test/catalog.json","authBaseUrl":"https://id.halvenrod.test/",
 "publicKey":"nJCJrUZYGla2N1HOjAjQueR7NZaAJ531G+COW2oK52s=","downloadOrigins":["https://files.halvenrod.test/"],
 "development":false,"portableData":true,"localClient":true}
JSON
  cat >"$work/updater-trust.json" <<'JSON'
{"metadataUrl":"https://files.halvenrod.test/launcher/latest.json","publicKey":"1Uf6Sx8j8Yr1ka2mnQWwp3lmttUcpLngc5y94stP/0A=","installedSequence":20}
JSON
  export HALVENROD_TEST_CONFIG="$work/launcher-config.json"
  export HALVENROD_TEST_UPDATER_TRUST="$work/updater-trust.json"
  export HALV_TEST_CONNECT_TO="files.halvenrod.test:443:127.0.0.1:1,id.halvenrod.test:443:127.0.0.1:1"
  unset HALVENROD_TEST_AUTH_AGENT HALV_TEST_CA_FILE HALVENROD_VERIFY_DIR HALVENROD_TEST_REPORT
}

# For the tests that drive the launcher under load. start_launcher LAUNCHER WORK starts it (its
# output in WORK/launcher.out and .err) and sets $pid; load_every_core puts a busy loop on every
# core beside it; both end with the shell. find_launcher_window DEADLINE sets $window to its
# main window; menu_open and menu_closed tell whether it shows a second one on the screen, a
# context menu (GTK keeps the windows that carry a drag's data mapped outside the screen).
start_launcher() {
  "$1" >"$2/launcher.out" 2>"$2/launcher.err" &
  pid=$!
  load=()
  trap stop_launcher EXIT
}
stop_launcher() {
  local p
  for p in "${load[@]}"; do kill "$p" 2>/dev/null || true; done
  kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
load_every_core() {
  local _
  for _ in $(seq "$(nproc)"); do
    bash -c 'while :; do :; done' &
    load+=($!)
  done
}
find_launcher_window() {
  window=""
  launcher_window_shown() { window=$(xdotool search --onlyvisible --name '^HALVENROD$' | head -n1); [ -n "$window" ]; }
  wait_for "$1" "$pid" launcher_window_shown
}
on_screen_windows() {
  local w geometry
  for w in $(xdotool search --onlyvisible --pid "$pid"); do
    # X=, Y=, WIDTH=, HEIGHT= lines; a window gone meanwhile says nothing.
    geometry=$(xdotool getwindowgeometry --shell "$w" 2>/dev/null) || continue
    (
      eval "$(grep -E '^(X|Y|WIDTH|HEIGHT)=-?[0-9]+$' <<<"$geometry")"
      [ $((X + WIDTH)) -gt 0 ] && [ $((Y + HEIGHT)) -gt 0 ]
    ) && echo "$w"
  done
  return 0
}
menu_open() { [ "$(on_screen_windows | wc -l)" -gt 1 ]; }
menu_closed() { ! menu_open; }

# driver_failure WORK MESSAGE: says why a driven window test failed, with the page driver's log
# and the end of the launcher's errors, and fails.
driver_failure() {
  echo "FAIL: $2" >&2
  echo "--- driver" >&2; cat "$1/driver/driver.log" >&2 || true
  echo "--- launcher stderr" >&2; tail -n 40 "$1/launcher.err" >&2 || true
  exit 1
}

# A copy of the scripts folder in WORK/tree for the run-script tests: scripts/run.sh as it is,
# with setup and build steps that only log to WORK/steps.log that they ran (the machine is set up
# and the page built by what built the test), the launcher PROBE and the community COMMUNITY.
#   run_script_tree PROBE COMMUNITY WORK SOURCE_DIR
run_script_tree() {
  local probe=$1 community=$2 work=$3 source=$4 root=$3/tree stub
  rm -rf "$work"
  mkdir -p "$root/scripts" "$root/build/local/app/community" "$work/bin"
  cp -r "$source/scripts/run.sh" "$source/scripts/with-secret-service.sh" "$source/scripts/local-community" "$root/scripts/"
  for stub in "$root/scripts/setup.sh" "$work/bin/cmake"; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$(basename "$stub")" "$work/steps.log" >"$stub"
    chmod +x "$stub"
  done
  : >"$root/scripts/node-env.sh"
  : >"$root/scripts/build-page.sh"
  : >"$root/build/local/build.ninja"
  ln -s "$probe" "$root/build/local/app/halvenrod"
  ln -s "$community" "$root/build/local/app/community/halvenrod-community"
}
