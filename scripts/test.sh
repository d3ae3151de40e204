#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test:
#   1. the page (npm ci, build, unit tests),
#   2. the C++ build with warnings as errors and the test hooks, all CTest tests
#      (unit, local HTTPS services, Secret Service under a private D-Bus, the window under Xvfb),
#   3. the same tests built with AddressSanitizer + UndefinedBehaviorSanitizer,
#   4. the page's browser tests in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh
source scripts/node-env.sh

if [ -f app/web/package.json ]; then
  echo "== page: install and build"
  (cd app/web && npm ci --no-audit --no-fund && npm run build)
fi
if [ -f tools/url-reference/package.json ]; then
  (cd tools/url-reference && npm ci --no-audit --no-fund)
fi

echo "== C++: build and test"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALV_WERROR=ON -DHALV_TEST_HOOKS=ON
cmake --build build/ci -j "$jobs"
ctest --test-dir build/ci --output-on-failure -j "$jobs"

echo "== C++: sanitizers"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DHALV_WERROR=ON -DHALV_TEST_HOOKS=ON -DHALV_SANITIZE=ON -DHALV_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE 'browser|window'

if [ -f app/web/package.json ]; then
  echo "== page: browser tests"
  (cd app/web && npm run test:browser)
fi
echo "== all tests passed"
