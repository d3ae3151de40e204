#!/usr/bin/env bash
# Brings the page up to date for the launcher's build: npm ci only when the lock file changed
# since the last install, and the page's build only when one of its sources is newer than the
# last build (the launcher re-embeds and relinks whenever the built page changes). scripts/run.sh
# and scripts/test.sh both go through here, so that neither undoes what the other did: a run
# after the tests, with nothing changed, builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-env.sh
[ -f app/web/package.json ] || exit 0
cd app/web
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat node_modules/.halv-lock-sum 2>/dev/null)" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_sum" >node_modules/.halv-lock-sum
  rm -f dist/.halv-built
fi
if [ ! -f dist/.halv-built ] ||
    [ -n "$(find . -path ./node_modules -prune -o -path ./dist -prune -o -newer dist/.halv-built -type f -print -quit)" ]; then
  npm run build
  touch dist/.halv-built
fi
