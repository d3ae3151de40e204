#!/usr/bin/env bash
# Installs what is needed, builds the local build of the launcher (the same code with the
# test hooks, in build/local), starts the local community on 127.0.0.1 and opens the launcher
# against it. Closing the launcher stops the community. The launcher's data stays in
# build/local/run/data between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/node-env.sh
if [ -f app/web/package.json ]; then
  (cd app/web && npm ci --no-audit --no-fund && npm run build)
fi
cmake -S . -B build/local -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALV_TEST_HOOKS=ON -DHALV_BUILD_BENCH=OFF
cmake --build build/local -j "${HALV_JOBS:-$(nproc)}" --target halvenrod halvenrod-community

run=$PWD/build/local/run
mkdir -p "$run"
rm -rf "$run/community"
# Pack files come in paced blocks, so that the install's progress can be followed.
build/local/app/community/halvenrod-community --dir "$run/community" --pack-block-pause-ms 60 &
community=$!
stop_community() {
  kill "$community" 2>/dev/null || true
  wait "$community" 2>/dev/null || true
}
trap stop_community EXIT
until [ -f "$run/community/ready" ]; do
  kill -0 "$community" 2>/dev/null || { echo "The local community did not start." >&2; exit 1; }
  sleep 0.2
done

set -a
source "$run/community/launcher.env"
set +a
export HALVENROD_COMMUNITY_DIR=$run/community
export PATH=$PWD/scripts/local-community:$PATH
# A portable launcher keeps its data beside the executable: a copy in the run folder.
cp --remove-destination build/local/app/halvenrod "$run/halvenrod"
status=0
"$run/halvenrod" "$@" || status=$?
exit "$status"
