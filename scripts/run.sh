#!/usr/bin/env bash
# Installs what is needed, builds the local build of the launcher (the same code with the
# test hooks, in build/local), starts the local community on 127.0.0.1 and opens the launcher
# against it. Closing the launcher stops the community, and so does this script's end, however
# it ends; a closed terminal, Ctrl+C or SIGTERM stop the launcher too. The launcher's data
# (build/local/run/data/stable) and the community's keys, accounts, sessions and skins
# (build/local/run/community-state) stay between runs; `bash scripts/run.sh --fresh` forgets
# both and starts anew.
# A second run with nothing changed builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Said before anything is installed, so the command names the setup that brings xvfb-run.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Нет экрана для окна лаунчера: запусти из сеанса рабочего стола или так: bash scripts/setup.sh && xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi

# One run at a time: a second one would set up, build, delete and rewrite what the open
# launcher uses. The lock is taken before anything else and held on fd 9 for as long as this
# script runs; the launcher inherits it, so it lasts while the launcher does, and it alone: the
# community, the private bus and keyring and the launcher's own helper processes do not get it.
# It lies beside the run folder, so that --fresh cannot delete it while it is held. A run killed
# outright a moment ago may hold it a little longer: a killed process's files close only once
# all its threads are gone, so a few seconds are given to that before the launcher counts as open.
mkdir -p build/local
exec 9>>build/local/run.lock
lock_wait=${HALV_RUN_LOCK_WAIT:-5}
[[ $lock_wait =~ ^[0-9]+$ ]] || lock_wait=5
if ! flock -w "$lock_wait" 9; then
  echo "Лаунчер уже открыт. Переключись в его окно" >&2
  exit 101
fi

run=$PWD/build/local/run
if [ "${1:-}" = "--fresh" ]; then
  shift
  rm -rf "$run"
fi

bash scripts/setup.sh
source scripts/node-env.sh
bash scripts/build-page.sh
if [ ! -f build/local/build.ninja ]; then
  cmake -S . -B build/local -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALV_TEST_HOOKS=ON -DHALV_BUILD_BENCH=OFF
fi
# Ninja re-runs CMake itself when a CMake file changed, and does nothing when nothing did.
cmake --build build/local -j "${HALV_JOBS:-$(nproc)}" --target halvenrod halvenrod-community

mkdir -p "$run"
rm -rf "$run/community"
# Pack files come in paced blocks, so that the install's progress can be followed.
# The community stops with this script even when it is killed (--parent), saving its state,
# so a next run never finds it still serving, nor has two write the same state. It does
# not get the run lock: that is the launcher's.
build/local/app/community/halvenrod-community --dir "$run/community" --state "$run/community-state" \
  --parent $$ --pack-block-pause-ms 60 9>&- &
community=$!
# ours PID: true while PID is a child of this script not yet reaped (a zombie too): only then is
# the pid still its own. Bash reaps a child as soon as it ends, and its pid may then be another
# process's: a pid is signalled only right after this says yes (kill is a builtin, so nothing is
# started in between). A zombie gets the signal and is waited for too: a process whose main thread
# has ended shows as one while its other threads still run. One already gone is not waited for: a
# wait that a signal's trap cut short can leave bash taking it for running.
ours() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [[ $stat == [!X]" $$ "* ]]
}
# end_child PID: SIGTERM, and waits for it to end.
end_child() {
  ours "$1" || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
stop_community() { end_child "$community"; }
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
cmp -s build/local/app/halvenrod "$run/halvenrod" || cp --remove-destination build/local/app/halvenrod "$run/halvenrod"

# Sign-in keeps the session in the Secret Service. Where none answers on the session bus, the
# launcher gets a private one (its keyring kept in the run folder) that ends with it: no desktop
# keyring prompt, and nothing left running.
secret_service_answers() {
  local bus=${DBUS_SESSION_BUS_ADDRESS:-}
  if [ -z "$bus" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then bus=unix:path=$XDG_RUNTIME_DIR/bus; fi
  [ -n "$bus" ] || return 1  # never let dbus-send autolaunch a bus of its own
  DBUS_SESSION_BUS_ADDRESS=$bus dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true
}
launch=("$run/halvenrod")
secret_service_answers || launch=(scripts/with-secret-service.sh --keep "$run/keyring" "$run/halvenrod")
stop_all() {
  local pid
  stopping=1
  trap '' HUP INT TERM
  # The launcher first, then the community. A signal that comes just after the launcher started
  # and before its pid was saved leaves it to jobs -p alone: every job but the community is ended.
  for pid in $(jobs -p); do
    [ "$pid" != "$community" ] || continue
    end_child "$pid"
  done
  stop_community
}
# A signal ends the script once. A second one (Ctrl+C pressed again, SIGTERM after a hangup) must
# not cut the cleanup short, even before the cleanup has set the signals aside: an exit from a
# trap ends the cleanup where it stands.
stopping=""
end_on() {
  [ -z "$stopping" ] || return 0
  stopping=1
  exit "$1"
}
trap stop_all EXIT
trap 'end_on 129' HUP
trap 'end_on 130' INT
trap 'end_on 143' TERM
# In the background, so that a signal to this script alone is taken at once and ends the
# launcher too. The launcher keeps this script's input, and a closed terminal and Ctrl+C still
# reach it themselves (a background command would read nothing and ignore SIGINT).
(trap - INT QUIT && exec "${launch[@]}" "$@") <&0 &
launcher=$!
status=0
wait "$launcher" || status=$?
stopping=1
exit "$status"
