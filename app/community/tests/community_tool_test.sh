#!/usr/bin/env bash
# The community tool's first start with a new state folder builds its stand-ins with the JDK,
# seconds each: it says so as it goes, a line per stand-in, before it is ready. A second start
# with the same state builds none and says nothing of them.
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
stop
if grep "$building" "$work/second.out"; then
  echo "FAIL: the second start built a kept stand-in again" >&2
  exit 1
fi
echo "community tool: says what it builds, and only when it builds"
