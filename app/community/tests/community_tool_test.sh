#!/usr/bin/env bash
# The community tool's first start with a new state folder builds its stand-ins with the JDK,
# seconds each: it says so as it goes, a line per stand-in, before it is ready. A second start
# with the same state builds none and says nothing of them. While one runs, a second start over
# the same state refuses at once, saying why, and leaves the first serving.
#   community_tool_test.sh COMMUNITY WORKDIR
set -euo pipefail
community=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
building="^Local community: building its stand-in "
pid=""
stop() {
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  pid=""
}
trap stop EXIT

# start NAME: starts the tool with the kept state, its output in $work/NAME.out.
start() {
  rm -rf "$work/dir"
  "$community" --dir "$work/dir" --state "$work/state" >"$work/$1.out" 2>"$work/$1.err" &
  pid=$!
}
# wait_for CONDITION...: until the command succeeds; fails when the tool ends or the deadline passes.
wait_for() {
  local deadline=$((SECONDS + 240))
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || { echo "FAIL: the tool ended: $(cat "$work"/*.err)" >&2; exit 1; }
    [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: timed out waiting for: $*" >&2; exit 1; }
    sleep 0.1
  done
}
ready() { [ -f "$work/dir/ready" ]; }
# Readiness is looked at first: a line seen after it could have come all at once at the end.
said_building_before_ready() {
  if ready; then
    echo "FAIL: the first start was ready before it said what it builds: $(cat "$work/first.out")" >&2
    exit 1
  fi
  grep -q "$building" "$work/first.out"
}

start first
wait_for said_building_before_ready
wait_for ready
stop

start second
wait_for ready
"$community" --dir "$work/beside" --state "$work/state" >"$work/beside.out" 2>"$work/beside.err" &
beside=$!
deadline=$((SECONDS + 120))
while kill -0 "$beside" 2>/dev/null; do
  if [ -f "$work/beside/ready" ] || [ "$SECONDS" -ge "$deadline" ]; then
    kill "$beside"
    wait "$beside" || true
    echo "FAIL: a second community over the same state started beside the first" >&2
    exit 1
  fi
  sleep 0.1
done
status=0
wait "$beside" || status=$?
[ "$status" = 1 ] || { echo "FAIL: a second community over the same state exited with $status" >&2; exit 1; }
grep -qF "another community is running over $work/state" "$work/beside.err" ||
  { echo "FAIL: the second community over the same state said: $(cat "$work/beside.err")" >&2; exit 1; }
kill -0 "$pid" 2>/dev/null && ready || { echo "FAIL: the first community ended beside the second" >&2; exit 1; }
stop
if grep "$building" "$work/second.out"; then
  echo "FAIL: the second start built a kept stand-in again" >&2
  exit 1
fi
echo "community tool: says what it builds, and only when it builds; one community over a state at a time"
