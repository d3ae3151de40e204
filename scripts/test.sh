#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test:
#   1. the page (npm ci, build, unit tests),
#   2. one C++ build with warnings as errors, the test hooks and AddressSanitizer +
#      UndefinedBehaviorSanitizer, and all CTest tests in it (unit, local HTTPS services,
#      Secret Service under a private D-Bus, the window under Xvfb),
#   3. the page's browser tests in Chromium.
# Benchmarks are not built here: developer builds (HALV_BUILD_BENCH is on by default) keep
# them compiling. HALV_JOBS overrides the parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${HALV_JOBS:-$(nproc)}
started=$SECONDS
step() { echo "== $1 ($((SECONDS - started)) s)"; }

bash scripts/setup.sh
source scripts/node-env.sh

if [ -f app/web/package.json ]; then
  step "page: install and build"
  bash scripts/build-page.sh
fi
if [ -f tools/url-reference/package.json ]; then
  (cd tools/url-reference && npm ci --no-audit --no-fund)
fi

# Unoptimised: the quickest build, and the sanitizers see every step.
step "C++: build with sanitizers"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DHALV_WERROR=ON -DHALV_TEST_HOOKS=ON -DHALV_SANITIZE=ON -DHALV_BUILD_BENCH=OFF
cmake --build build/ci -j "$jobs"

step "C++: tests"
# Kept, so that the last line can say whether every test ran: some need root or a namespace the
# machine does not give, and skip saying why.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/ci --output-on-failure -j "$jobs" | tee build/ci/ctest-output.txt
not_run=$(sed -n '/^The following tests did not run:/,$p' build/ci/ctest-output.txt | grep -cE '^\s+[0-9]+ - ' || true)

if [ -f app/web/package.json ]; then
  step "page: unit and browser tests"
  (cd app/web && npm run test:browser)
fi
if [ "$not_run" = 0 ]; then
  step "all tests passed"
else
  step "all tests passed, but $not_run did not run: see \"The following tests did not run\" above (build/ci/ctest-output.txt); ctest --test-dir build/ci -R <name> -V says why"
fi
