#!/usr/bin/env bash
# scripts/run.sh where no Secret Service answers, in a terminal of its own, ended each way a
# player ends it: the terminal closed (a hangup), Ctrl+C, SIGTERM to the script, and the
# launcher ending; and SIGTERM just before the script saves its launcher's pid. Each time,
# nothing the run started is left within a minute: not the launcher, its community and web
# processes, nor the private session bus and keyring, nor what GTK has that bus start, the
# accessibility bus (both buses outside the terminal's session); nor anything in TMPDIR. The
# run's processes are those of its terminal's session and those carrying the run's own mark in
# their environment, which they inherit however far they move. A run killed outright (its
# process group, as the OOM killer ends it) leaves nothing running either, and what it leaves in
# TMPDIR is gone once the next run's launcher is open.
# The script runs from a copy of the scripts folder whose setup and build steps are stubs; the
# launcher (the test-page build) and the community are real.
#   run_script_end_test.sh PROBE COMMUNITY WORKDIR SOURCE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_support.sh"

if [ "${1:-}" = "--inside" ]; then
  work=$2
  root=$work/tree
  failures=0
  accessibility_bus_up() { [[ $(marked "$1") == *at-spi2/accessibility.conf* ]]; }
  # left MARK SHELL: the run's processes but the terminal's shell.
  left() { marked "$1" "$2" | awk -v shell="$2" '$1 != shell'; }
  nothing_left() { [ -z "$(left "$1" "$2")" ]; }
  # Ends what a failed case left, so that the next case finds the run lock free.
  end_leftovers() {
    local pid
    for pid in $(marked "$1" "$2" | awk '{ print $1 }'); do kill -KILL "$pid" 2>/dev/null || true; done
    within 30 nothing_left "$1" "$2" || true
  }
  fail() {
    echo "FAIL: $way: $*" >&2
    failures=$((failures + 1))
  }
  # lock_holders: "pid command" of each process that has the run lock open.
  lock=$(realpath -m "$root/build/local/run.lock")
  lock_holders() {
    local pid
    for pid in $(find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -lname "$lock" -printf '%h\n' 2>/dev/null | cut -d/ -f3 | sort -u); do
      echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-200)"
    done
  }
  # Only what stands for the open launcher: the run's two scripts and the launcher itself.
  strangers() {
    lock_holders | grep -vE '^[0-9]+ (bash \S*scripts/(run|with-secret-service)\.sh|\S*/run/halvenrod)( |$)' || true
  }
  run_lock_free() { flock -n "$lock" true; }

  # What the runs leave in TMPDIR, but for what was there before the first (the X server's own).
  listing() { LC_ALL=C ls -A "$TMPDIR"; }
  base=$(listing)
  added() { LC_ALL=C comm -13 <(echo "$base") <(listing); }
  # Sends the run SIGTERM just before it saves its launcher's pid, once the launcher has started.
  cat >"$work/term-at-pid.sh" <<'SH'
trap 'if [[ $BASH_COMMAND == "launcher=\$!" ]]; then touch "$HALV_TEST_FIRED"; kill -TERM $$; fi' DEBUG
SH

  # The run killed outright comes first: the runs after it must remove what it left.
  for way in killed-outright hangup ctrl-c sigterm launcher-ends term-before-pid; do
    mark=$way-$$-$RANDOM
    rm -f "$work/report.json" "$work/fired"
    dead=$(added)
    race=""
    [ "$way" != term-before-pid ] || race="BASH_ENV=$work/term-at-pid.sh HALV_TEST_FIRED=$work/fired"
    # script(1) is the terminal, its shell the session's leader, which stays after the script
    # as a terminal's shell does (and is not counted as the run's). Started in the background,
    # the terminal would ignore SIGINT, and so would the whole run, unlike in a terminal.
    env --default-signal=INT,QUIT SHELL=/bin/sh script -q \
      -c "env HALV_RUN_MARK=$mark $race bash $root/scripts/run.sh; exec sleep infinity" /dev/null \
      </dev/null >"$work/$way.out" 2>&1 &
    terminal=$!
    shell="" run_script=""
    if [ -n "$race" ]; then
      # The run ends itself there.
      if ! wait_for 300 "$terminal" test -e "$work/fired"; then
        fail "the run never came to save its launcher's pid: $(tail -n 20 "$work/$way.out")"
      else
        shell=$(pgrep -P "$terminal") || true
      fi
    elif ! wait_for 300 "$terminal" test -s "$work/report.json"; then
      fail "the launcher did not open: $(tail -n 20 "$work/$way.out")"
    elif ! wait_for 120 "$terminal" accessibility_bus_up "$mark"; then
      fail "no accessibility bus was started for the launcher:"$'\n'"$(marked "$mark")"
    elif ! shell=$(pgrep -P "$terminal") || ! run_script=$(pgrep -P "$shell" -x bash); then
      fail "the run ended by itself: $(tail -n 20 "$work/$way.out")"
    else
      still=$(LC_ALL=C comm -12 <(echo "$dead") <(added))
      [ -z "$still" ] || fail "the run did not remove what the run killed before it left in TMPDIR:"$'\n'"$(cd "$TMPDIR" && find $still | head -n 40)"
      held=$(strangers)
      [ -z "$held" ] || fail "the run lock is held by more than the run's scripts and its launcher:"$'\n'"$held"
      case $way in
        killed-outright) kill -KILL -- "-$(ps -o pgid= -p "$run_script" | tr -d ' ')" ;;
        hangup) kill -KILL "$terminal" ;;
        # What the terminal does on Ctrl+C: SIGINT to its foreground process group.
        ctrl-c) kill -INT -- "-$(ps -o tpgid= -p "$shell" | tr -d ' ')" ;;
        sigterm) kill -TERM "$run_script" ;;
        launcher-ends) kill -TERM "$(marked "$mark" | awk '$3 ~ /\/halvenrod$/ { print $1 }')" ;;
      esac || fail "could not end the run"
    fi
    if [ -z "$shell" ] || { [ -z "$race" ] && [ -z "$run_script" ]; }; then
      end_leftovers "$mark" "$shell"
    elif ! within 60 nothing_left "$mark" "$shell"; then
      fail "left running a minute after the end:"$'\n'"$(left "$mark" "$shell")"
      end_leftovers "$mark" "$shell"
    elif [ "$way" = killed-outright ]; then
      # Nothing ran to remove its private folder: the next run must.
      [[ $(added) == *halv-secret-service.* ]] || fail "left no private folder in TMPDIR: $(added)"
    else
      [ -z "$(added)" ] || fail "left in TMPDIR:"$'\n'"$(cd "$TMPDIR" && find $(added) | head -n 40)"
    fi
    kill -KILL "$terminal" 2>/dev/null || true
    wait "$terminal" 2>/dev/null || true
    # What the next run needs: a killed process may hold the lock a while after it is gone from view.
    within 120 run_lock_free || fail "the run lock is still held two minutes after the run ended: $(lock_holders)"
  done
  [ "$failures" = 0 ] || exit 1
  exit 0
fi

probe=$1 community=$2 work=$3 source=$4
run_script_tree "$probe" "$community" "$work" "$source"

# No session bus, so that no Secret Service answers and the run starts its own.
mkdir -m 700 "$work/runtime"
unset DBUS_SESSION_BUS_ADDRESS HALVENROD_VERIFY_DIR
export XDG_RUNTIME_DIR=$work/runtime PATH=$work/bin:$PATH HALVENROD_TEST_REPORT=$work/report.json
# The runs' temporary files go to a folder of the test's own, to be seen there; a short one, for
# the sockets in it.
TMPDIR=$(mktemp -d /tmp/halv-run-end.XXXXXX)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
"$with_xvfb" -s "-screen 0 1280x800x24" "$0" --inside "$work"
echo "run script end test passed"
