#!/usr/bin/env bash
# What a keystroke costs the launcher's page (the sign-in password field and the about dialog's
# mod search) beside a bare page with the same kinds of fields, in the same window, with the
# script engine's JIT off (as the launcher runs it) and on; under a private X server and Secret
# Service. Keys are typed with xdotool.
#   bench/typing/run.sh [LAUNCHER...] [--rounds N] [--keys N] [--fields password,search]
# LAUNCHER defaults to build/dev/app/halvenrod (a build with -DHALV_TEST_HOOKS=ON); given
# several (say, before and after a change), each is measured in the same run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -gt 0 ] && [ "${1#--}" = "$1" ] || set -- "$root/build/dev/app/halvenrod" "$@"
exec "$root/scripts/with-xvfb.sh" -s "-screen 0 1280x800x24" "$root/scripts/with-secret-service.sh" \
  python3 "$here/key_cost.py" "$@"
