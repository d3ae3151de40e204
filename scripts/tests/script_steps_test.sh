#!/usr/bin/env bash
# The steps of scripts/test.sh and scripts/run.sh before the launcher, with the machine's tools
# stood in: after the tests, a run with nothing changed installs and builds nothing of the page
# (so the launcher is not relinked), and a change of a page source or of the lock file is built
# again. The test command's last line says how many tests did not run, and says only that all
# passed when every one ran. A run started while the run lock is still held (by what is left of a
# run killed a moment ago) waits for it and goes on once it is free.
#   script_steps_test.sh WORKDIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/app/tests/window_support.sh"
work=$(realpath -m "$1")
rm -rf "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A checkout in $tree with the scripts as they are, setup a stub, and a page of three files; npm,
# cmake and ctest stand-ins on PATH log what they are asked in $work/steps.log. npm ci empties
# node_modules and the build empties dist, as the real ones do.
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/app/web/src" "$work/bin"
cp "$src/scripts/test.sh" "$src/scripts/run.sh" "$src/scripts/build-page.sh" "$src/scripts/node-env.sh" "$tree/scripts/"
printf '#!/bin/sh\n' >"$tree/scripts/setup.sh"
echo '{"name":"page"}' >"$tree/app/web/package.json"
echo '{"lockfileVersion":3}' >"$tree/app/web/package-lock.json"
echo 'export {};' >"$tree/app/web/src/main.ts"
stub() { printf '#!/bin/bash\nlog=%q\n%s\n' "$work/steps.log" "$2" >"$work/bin/$1"; chmod 755 "$work/bin/$1"; }
stub npm 'echo "npm $*" >>"$log"
case $1 in
  ci) rm -rf node_modules && mkdir node_modules ;;
  run) [ "$2" != build ] || { rm -rf dist && mkdir dist && echo page >dist/index.html; } ;;
esac'
stub cmake 'echo "cmake $*" >>"$log"'
# What ctest prints when some tests skipped, as HALV_TEST_SKIPPED names them.
stub ctest 'echo "ctest $*" >>"$log"
echo "100% tests passed, 0 tests failed out of 3"
[ -z "${HALV_TEST_SKIPPED:-}" ] || { echo; echo "The following tests did not run:"
  for t in $HALV_TEST_SKIPPED; do printf "\t%3d - %s (Skipped)\n" 1 "$t"; done; }'
mkdir -p "$tree/build/ci" "$tree/build/local"
: >"$tree/build/local/build.ninja"

in_tree() { (cd "$tree" && env PATH="$work/bin:$PATH" DISPLAY=:0 "$@"); }
page_steps() { grep -E '^npm (ci|run build)' "$work/steps.log" | tr '\n' ';' || true; }

# The tests first, then a run: the run stops at the community (there is none here), after the page.
status=0
in_tree bash scripts/test.sh >"$work/test.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "test.sh failed ($status): $(tail -n 20 "$work/test.out")"
[ "$(page_steps)" = "npm ci --no-audit --no-fund;npm run build;" ] ||
  fail "test.sh on a new checkout did not install and build the page once: $(page_steps)"
last=$(tail -n 1 "$work/test.out")
[[ $last == "== all tests passed ("*" s)" ]] || fail "with every test run, test.sh's last line is: $last"

: >"$work/steps.log"
in_tree bash scripts/run.sh >"$work/run.out" 2>&1 || true
grep -q '^cmake --build' "$work/steps.log" || fail "run.sh did not come to its build: $(cat "$work/run.out")"
[ -z "$(page_steps)" ] || fail "run.sh after test.sh, with nothing changed, did: $(page_steps)"

# A changed source is built again by whichever comes next; a changed lock file installs again.
touch -d '+1 minute' "$tree/app/web/src/main.ts"
: >"$work/steps.log"
in_tree bash scripts/run.sh >"$work/run.out" 2>&1 || true
[ "$(page_steps)" = "npm run build;" ] || fail "run.sh after a source changed did: $(page_steps)"
echo '{"lockfileVersion":3,"changed":1}' >"$tree/app/web/package-lock.json"
: >"$work/steps.log"
in_tree env HALV_TEST_SKIPPED="needs_root other_user" bash scripts/test.sh >"$work/test.out" 2>&1 || true
[ "$(page_steps)" = "npm ci --no-audit --no-fund;npm run build;" ] ||
  fail "test.sh after the lock file changed did: $(page_steps)"

# Some tests skipped: the last line says how many, and where to see which.
last=$(tail -n 1 "$work/test.out")
[[ $last == "== all tests passed, but 2 did not run: "*"The following tests did not run"* ]] ||
  fail "with two tests skipped, test.sh's last line is: $last"

exec {held}>>"$tree/build/local/run.lock"
flock "$held"
: >"$work/steps.log"
(cd "$tree" && exec env PATH="$work/bin:$PATH" DISPLAY=:0 HALV_RUN_LOCK_WAIT=600 bash scripts/run.sh) \
  >"$work/run.out" 2>&1 {held}>&- &
run=$!
waiting() { pgrep -P "$run" -x flock >/dev/null; }
if ! wait_for 120 "$run" waiting; then
  fail "a run started while the lock was held did not wait for it: $(cat "$work/run.out")"
  # One that waits in some other way would wait for ten minutes.
  kill "$run" 2>/dev/null || true
  wait "$run" || true
else
  exec {held}>&-
  wait "$run" || true
  grep -q '^cmake --build' "$work/steps.log" ||
    fail "a run that waited for the lock did not go on once it was free: $(cat "$work/run.out")"
fi

[ "$failures" = 0 ] || exit 1
rm -rf "$work"
echo "script steps: all cases passed"
