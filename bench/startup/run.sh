#!/usr/bin/env bash
# Start-up time and idle memory of the launcher beside Chromium with the same page, under a
# private X server and Secret Service.
#   bench/startup/run.sh [LAUNCHER] [--rounds N] [--idle SECONDS]
# LAUNCHER defaults to build/dev/app/halvenrod (a build with -DHALV_TEST_HOOKS=ON).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
launcher=${1:-$root/build/dev/app/halvenrod}
[ $# -gt 0 ] && shift
exec "$root/scripts/with-xvfb.sh" -s "-screen 0 1280x800x24" "$root/scripts/with-secret-service.sh" \
  python3 "$here/startup_bench.py" "$launcher" "$@"
