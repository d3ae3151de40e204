#!/usr/bin/env bash
# Starts the launcher (with the shell's test page) in a real window under Xvfb and a private
# Secret Service, lets the page call "bootstrap" through the IPC bridge and receive an event,
# takes a screenshot, checks that a second launcher on the same folder refuses to start, and
# checks what the page reported.
#   window_test.sh PROBE WORKDIR WITH_SECRET_SERVICE
set -euo pipefail
source "$(dirname "$0")/window_support.sh"

if [ "${1:-}" = "--inside" ]; then
  shift
  launcher=$1 work=$2
  "$launcher" >"$work/first.out" 2>"$work/first.err" &
  first=$!
  if wait_for 120 "$first" test -s "$work/report.json"; then
    painted_screenshot "$work/window.png" 1 "$first" || echo "the window stayed blank" >&2
  fi
  second_status=0
  "$launcher" >"$work/second.out" 2>"$work/second.err" || second_status=$?
  echo "$second_status" >"$work/second.status"
  kill "$first" 2>/dev/null || true
  wait "$first" 2>/dev/null || true
  exit 0
fi

probe=$1 work=$2 with_secrets=$3
rm -rf "$work"
mkdir -p "$work/launcher"
# A portable launcher folder of its own: data, lock and report stay inside the work folder.
cp "$probe" "$work/launcher/halvenrod"
export HALVENROD_TEST_REPORT="$work/report.json"
unset HALVENROD_VERIFY_DIR
"$with_xvfb" -s "-screen 0 1280x800x24" "$with_secrets" "$0" --inside "$work/launcher/halvenrod" "$work"

fail() {
  echo "FAIL: $*" >&2
  echo "--- first instance stderr" >&2; cat "$work/first.err" >&2 || true
  echo "--- report" >&2; cat "$work/report.json" >&2 || true
  exit 1
}

[ -s "$work/report.json" ] || fail "the page reported nothing"
report=$(cat "$work/report.json")
expect() { grep -qF -- "$1" <<<"$report" || fail "report lacks $1"; }
expect '"bridge":true'
expect '"bootstrap":{"ok":{"version":"0.4.19"'
expect '"launcherUpdateSupported":true'
expect '"dataDirectory":"'"$work"'/launcher/data/stable"'
expect '"event":{"phase":"verify","message":"Проверка файлов","completed":1,"total":2}'
expect '"unknown":{"error":"Command no_such_command not found"}'
expect '"missingArgument":{"error":"command launch_game missing required key serverId"}'
expect '"launchBeforeAck":{"error":"Дождись завершения запуска лаунчера"}'
expect '"csp":"fetch blocked'
[ -f "$work/launcher/.launcher-updates/installation.lock" ] || fail "no installation lock file"

[ "$(cat "$work/second.status")" = "101" ] || fail "second instance exited with $(cat "$work/second.status"), not 101"
grep -qF "Лаунчер уже открыт. Переключись в его окно" "$work/second.err" || fail "second instance stderr: $(cat "$work/second.err")"
echo "window test passed; screenshot: $work/window.png"
