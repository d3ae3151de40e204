#!/usr/bin/env bash
# scripts/run.sh started a second time while its launcher is open: with and without --fresh,
# the second run says so in one line and leaves at once, before it sets up or builds anything,
# and the open launcher's community, its folder and the launcher's folder stay as they were.
# The script killed outright (SIGKILL) while its launcher is open: its community ends within
# seconds all the same, and once that launcher is closed too, the next run finds the player
# who signed in during the killed run still signed in. A launcher closed as usual ends its
# script and community, and the next run finds the player signed in too. The whole run killed
# outright at once (its process group, as the OOM killer or a power cut ends it) leaves the
# session its launcher refreshed last to the next run, which finds the player signed in.
# The script runs from a copy of the scripts folder whose setup and build steps are stubs that
# only log that they ran; the launcher (the test-page build) and the community are real.
#   run_script_test.sh PROBE COMMUNITY WORKDIR WITH_SECRET_SERVICE SOURCE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_support.sh"

already_open="Лаунчер уже открыт. Переключись в его окно"

if [ "${1:-}" = "--inside" ]; then
  work=$2
  root=$work/tree run=$work/tree/build/local/run
  script_pid="" launcher_pid="" community_pid=""
  # Whatever a failed check leaves running: the script's launcher and community (also those
  # a killed script left behind), then the script.
  finish() {
    local child
    for child in $launcher_pid $community_pid; do ! running "$child" || kill "$child" 2>/dev/null || true; done
    [ -n "$script_pid" ] || return 0
    for child in $(pgrep -P "$script_pid"); do kill "$child" 2>/dev/null || true; done
    kill "$script_pid" 2>/dev/null || true
    wait "$script_pid" 2>/dev/null || true
  }
  trap finish EXIT
  fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/*.err "$work/steps.log"; do
      [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
    done
    exit 1
  }
  # running PID: the process runs (an ended one not yet reaped by whoever inherited it does not).
  running() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ $state != Z* ]]
  }
  ended() { ! running "$1"; }
  # Free once the launcher and every process that inherited the lock from it have ended.
  run_lock_free() { flock -n "$run.lock" true; }
  # start_first NAME ACCOUNT_COMMAND: runs the script in the background, in a process group of
  # its own as a terminal runs a command, until its launcher's page has reported, which it does
  # only after the launcher holds its folder; then the test driver in that page runs
  # ACCOUNT_COMMAND ("login" as HalvDemo, or "renew_account", which the community answers only
  # for a session it knows), its answer in $signed_in.
  start_first() {
    rm -f "$work/report.json" "$work/driver/result.txt"
    HALVENROD_TEST_DRIVER=$work/driver-$2.js HALVENROD_TEST_DRIVER_DIR=$work/driver \
      setsid bash "$root/scripts/run.sh" >"$work/$1.out" 2>"$work/$1.err" &
    script_pid=$!
    wait_for 300 "$script_pid" test -s "$work/report.json" || fail "$1: the launcher did not open"
    launcher_pid=$(pgrep -P "$script_pid" -x halvenrod) || fail "$1: no launcher under the script"
    community_pid=$(cat "$run/community/ready")
    wait_for 120 "$launcher_pid" test -s "$work/driver/result.txt" || fail "$1: the driver did not answer"
    signed_in=$(cat "$work/driver/result.txt")
  }
  mkdir -p "$work/driver"
  for command in login renew_account; do
    cat >"$work/driver-$command.js" <<JS
(async () => {
  const status = document.getElementById('status');
  // After the test page's own commands, which would find the launcher busy.
  while (!status.className) await new Promise((resolve) => setTimeout(resolve, 100));
  const args = '$command' === 'login' ? { username: 'HalvDemo', password: 'halvenrod-demo' } : {};
  const answer = await window.__HALVENROD__.invoke('$command', args).then(
    (profile) => 'signed in as ' + profile.name, (error) => 'refused: ' + error);
  window.webkit.messageHandlers.halvenrodDriver.postMessage(JSON.stringify({ op: 'result', arg: answer }));
})();
JS
  done
  # What the open launcher depends on: the community's files (their inodes too, so that a
  # rewrite with equal bytes shows) and the community's saved state.
  snapshot() {
    (cd "$run" && find community community-state -printf '%p %i %s %T@\n' | sort &&
      stat -c '%n %i' halvenrod data && sha256sum community/*)
  }

  start_first first login
  [ "$signed_in" = "signed in as HalvDemo" ] || fail "first: the sign-in answered: $signed_in"
  before=$(snapshot)
  # Each case: the arguments of the second run.
  for args in "" "--fresh"; do
    status=0
    timeout 120 bash "$root/scripts/run.sh" $args >"$work/second.out" 2>"$work/second.err" || status=$?
    [ "$status" = 101 ] || fail "second run '$args' exited with $status"
    [ "$(cat "$work/second.err")" = "$already_open" ] || fail "second run '$args' said: $(cat "$work/second.err")"
    [ ! -s "$work/second.out" ] || fail "second run '$args' printed: $(cat "$work/second.out")"
    [ "$(grep -c . "$work/steps.log")" = 2 ] || fail "second run '$args' set up or built"
    [ "$(snapshot)" = "$before" ] || fail "second run '$args' changed the run folder: $(diff <(echo "$before") <(snapshot))"
    kill -0 "$launcher_pid" 2>/dev/null || fail "the first launcher ended after '$args'"
    kill -0 "$community_pid" 2>/dev/null || fail "the community ended after '$args'"
    curl -sS -o /dev/null --cacert "$run/community/ca.pem" "$(cat "$run/community/browser-url")" ||
      fail "the community's port no longer answers after '$args'"
  done

  # Killed outright, the script runs no trap: its community must end by itself, saving the
  # session signed in above.
  kill -KILL "$script_pid"
  wait "$script_pid" 2>/dev/null || true
  script_pid=""
  within 60 ended "$community_pid" || fail "the community outlived its script killed with SIGKILL"
  # Its launcher stays open, holding the run lock: closed here, as the player would.
  kill "$launcher_pid" 2>/dev/null || true
  within 60 run_lock_free || fail "the killed script's launcher did not close"
  start_first again renew_account
  [ "$signed_in" = "signed in as HalvDemo" ] || fail "after the killed run, the next run found: $signed_in"

  kill "$launcher_pid"
  wait "$script_pid" || true
  script_pid=""
  ! running "$community_pid" || fail "the community outlived its script"
  within 60 run_lock_free || fail "the closed launcher still holds the run lock"
  start_first last renew_account
  [ "$signed_in" = "signed in as HalvDemo" ] || fail "after a closed run, the next run found: $signed_in"

  # The launcher holds the session it has just refreshed; nothing of the run gets to stop.
  kill -KILL -- "-$script_pid"
  wait "$script_pid" 2>/dev/null || true
  script_pid=""
  within 60 run_lock_free || fail "a process of the run killed outright still holds the run lock"
  start_first after-kill renew_account
  [ "$signed_in" = "signed in as HalvDemo" ] || fail "after the whole run was killed, the next run found: $signed_in"
  exit 0
fi

probe=$1 community=$2 work=$3 with_secrets=$4 source=$5
run_script_tree "$probe" "$community" "$work" "$source"

export PATH=$work/bin:$PATH HALVENROD_TEST_REPORT=$work/report.json
unset HALVENROD_VERIFY_DIR
"$with_xvfb" -s "-screen 0 1280x800x24" "$with_secrets" "$0" --inside "$work"
echo "run script test passed"
