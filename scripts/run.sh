#!/usr/bin/env bash
# Installs what is needed, builds the launcher in release form and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/node-env.sh
if [ -f app/web/package.json ]; then
  (cd app/web && npm ci --no-audit --no-fund && npm run build)
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHALV_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)" --target halvenrod
exec build/release/app/halvenrod "$@"
