#!/usr/bin/env bash
# The process modes and exit codes of the launcher executable, without a display: the update
# modes answer 1 (no transaction around this copy, no release to fetch) and the windowed mode,
# which needs a display, fails its start-up with 101.
#   modes_test.sh LAUNCHER WORKDIR
set -euo pipefail
launcher=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
unset DISPLAY WAYLAND_DISPLAY HALVENROD_VERIFY_DIR
# The windowed mode ends inside GTK's start-up; what GTK keeps allocated then is not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# The console update looks for its release here: nothing outside the machine is reached.
printf '%s' '{"metadataUrl":"https://127.0.0.1:9/launcher/latest.json","publicKey":"1Uf6Sx8j8Yr1ka2mnQWwp3lmttUcpLngc5y94stP/0A=","installedSequence":20}' >"$work/updater-trust.json"
export HALVENROD_TEST_UPDATER_TRUST="$work/updater-trust.json"

failures=0
expect() {
  local want=$1 program=$2
  shift 2
  local status=0
  "$program" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" != "$want" ]; then
    echo "FAIL: $program $* exited with $status, expected $want; stderr: $(cat "$work/err")" >&2
    failures=$((failures + 1))
  fi
}

expect 1 "$launcher" --apply-launcher-update
expect 1 "$launcher" --update-launcher-cli
expect 1 "$launcher" --update-launcher-cli --apply-launcher-update
expect 101 "$launcher"
expect 101 "$launcher" --Apply-Launcher-Update
expect 101 "$launcher" "--apply-launcher-update "
expect 101 "$launcher" --verbose --apply-launcher-update
expect 101 "$launcher" $'\xff\xfe'
grep -q "^Unable to start HALVENROD: " "$work/err" || { echo "FAIL: no start-up failure line" >&2; failures=$((failures + 1)); }

# A helper copy inside an update transaction runs the restore step whatever its switch,
# except the apply switch.
helper="$work/.launcher-updates/f81d4fae-7dec-11d0-a765-00a0c91e6bf6/helper.exe"
mkdir -p "$(dirname "$helper")"
cp "$launcher" "$helper"
expect 1 "$helper"
expect 1 "$helper" --restore-launcher-update
expect 1 "$helper" --update-launcher-cli
expect 1 "$helper" --apply-launcher-update

if [ "$failures" -ne 0 ]; then
  echo "$failures mode checks failed" >&2
  exit 1
fi
echo "mode checks passed"
