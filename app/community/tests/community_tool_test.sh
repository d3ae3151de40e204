#!/usr/bin/env bash
# The community tool's first start with a new state folder builds its stand-ins with the JDK,
# seconds each: it says so as it goes, a line per stand-in, before it is ready. A second start
# with the same state builds none and says nothing of them. While one runs, a second start over
# the same state refuses at once, saying why, and leaves the first serving.
# Killed outright (SIGKILL) just after a change of its accounts was answered, a community leaves
# that change to the next one over its state: a sign-in, a refresh (the old session then
# refused), a registration, a rename, a skin, its reset and a sign-out, each the last thing
# before a kill.
#   community_tool_test.sh COMMUNITY WORKDIR
set -euo pipefail
community=$1 work=$2
rm -rf "$work"
mkdir -p "$work/tmp"
# A killed tool leaves its temporary files behind: they go in the work folder, not /tmp.
export TMPDIR="$work/tmp"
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

# call METHOD PATH [BODY] [TOKEN]: a request to the community's HALV ID, as a launcher makes it;
# the answer in $body and $status.
call() {
  local args=(-sS --cacert "$work/dir/ca.pem" --connect-to "$id_route" -X "$1" -w '\n%{http_code}')
  [ -z "${3:-}" ] || args+=(-H 'Content-Type: application/json' --data "$3")
  [ -z "${4:-}" ] || args+=(-H "Authorization: Bearer $4")
  local out
  out=$(curl "${args[@]}" "https://id.halvenrod.test$2")
  status=${out##*$'\n'} body=${out%$'\n'*}
}
# expect STATUS WHAT: the last call answered STATUS.
expect() { [ "$status" = "$1" ] || { echo "FAIL: $2 answered $status: $body" >&2; exit 1; }; }
sign_in() {
  call POST /auth/authenticate \
    '{"username":"'"$1"'","password":"'"$2"'","clientToken":"kill test","agent":{"name":"Minecraft","version":1}}'
}
session_of() { printf '{"accessToken":"%s","clientToken":"kill test"}' "$1"; }
access_token() { sed -n 's/.*"accessToken":"\([^"]*\)".*/\1/p' <<<"$body"; }
# A live session may read the name rule; any other is refused.
live() { call GET /launcher/profile/name "" "$1"; }
# serve NAME: starts the tool with the kept state and waits until its HALV ID answers.
serve() {
  start "$1"
  wait_for ready
  id_route=$(sed -n "s/^HALV_TEST_CONNECT_TO='\(.*\)'$/\1/p" "$work/dir/launcher.env" | tr , '\n' |
    grep '^id\.halvenrod\.test:')
}
killed_then_serve() {
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  serve "$1"
}

serve signed-in
sign_in HalvDemo halvenrod-demo
expect 200 "the sign-in"
first=$(access_token)

killed_then_serve refreshed
live "$first"
expect 200 "the session signed in before the kill"
call POST /auth/refresh "$(session_of "$first")"
expect 200 "the refresh"
refreshed=$(access_token)

killed_then_serve registered
live "$first"
expect 401 "the session replaced by the refresh before the kill"
call POST /auth/refresh "$(session_of "$refreshed")"
expect 200 "a refresh of the session refreshed before the kill"
session=$(access_token)
call POST /launcher/register '{"username":"Newcomer","password":"new comer"}'
expect 200 "the registration"

killed_then_serve renamed
sign_in Newcomer "new comer"
expect 200 "a sign-in to the account registered before the kill"
call POST /launcher/profile/name '{"name":"Renamed_Demo"}' "$session"
expect 200 "the rename"

killed_then_serve skinned
sign_in HalvDemo halvenrod-demo
grep -qF '"name":"Renamed_Demo"' <<<"$body" || { echo "FAIL: the rename before the kill was lost: $body" >&2; exit 1; }
# What the launcher sends: a PNG's signature and IHDR of 64 by 64, then filler.
skin=$(printf '\211PNG\r\n\032\n\0\0\0\rIHDR\0\0\0@\0\0\0@%080d' 0 | base64 -w0)
call POST /launcher/skin '{"image":"'"$skin"'","variant":"slim"}' "$session"
expect 200 "the skin upload"

killed_then_serve skin-reset
call GET /launcher/skin "" "$session"
expect 200 "the skin's owner"
grep -qF '"hasSkin":true' <<<"$body" || { echo "FAIL: the skin uploaded before the kill was lost: $body" >&2; exit 1; }
call DELETE /launcher/skin "" "$session"
expect 200 "the skin reset"

killed_then_serve signed-out
call GET /launcher/skin "" "$session"
grep -qF '"hasSkin":false' <<<"$body" || { echo "FAIL: the skin reset before the kill was lost: $body" >&2; exit 1; }
call POST /auth/invalidate "$(session_of "$session")"
expect 204 "the sign-out"

killed_then_serve after-sign-out
live "$session"
expect 401 "the session signed out before the kill"
stop
echo "community tool: says what it builds, and only when it builds; one community over a state at a time;" \
  "each change of its accounts outlives a kill"
