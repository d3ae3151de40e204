#!/usr/bin/env bash
# The Play road end to end in the real window: the local community is started, the launcher
# (a test-hook build with the real page) opens against it under Xvfb and a private Secret
# Service, and a driver script inside the page signs in, installs the pack, starts the game
# and so on (see driver.js), photographing each step into WORKDIR/shots. The community keeps
# its state in WORKDIR: a second run over the same data, with the community restarted, must be
# as true as the first (pack ready and current, still signed in, a game starts); a third, with
# the community stopped, checks that offline play is offered and starts. The status line shows
# every service up, the game server included, while the community runs, and every one down after.
#   play_road_test.sh LAUNCHER COMMUNITY WORKDIR WITH_SECRET_SERVICE GAME_STEPS(0|1)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../window_support.sh"

# Inside Xvfb and one Secret Service (kept across the restarts, as a player's is): the
# online run, the second run, then, with the community stopped, the offline one. Answers the driver's requests
# for what only the outside can do (the held pack file, the game's control file).
if [ "${1:-}" = "--inside" ]; then
  shift
  launcher=$1 work=$2 game=$3 community_pid=$4 community=$5
  # The community's hosts, CA and keys in place of the window tests' own configuration.
  use_community() {
    set -a
    source "$work/community/launcher.env"
    set +a
  }
  use_community
  trap 'kill "$community_pid" 2>/dev/null || true' EXIT
  stop_community() {
    kill "$community_pid"
    while kill -0 "$community_pid" 2>/dev/null; do sleep 0.1; done
  }
  # The stand-in browser that run.sh gives the launcher.
  export HALVENROD_COMMUNITY_DIR=$work/community PATH=$here/../../../scripts/local-community:$PATH
  shots=$work/shots
  instance=$work/launcher/data/stable/instances/main
  control() { mkdir -p "$instance" && printf 'exit=%s\nmegabytes=0\nhold=%s\nenvironment=\n' "$1" "$2" >"$instance/fake-game.properties"; }
  answer() {
    case $1 in
      release-pack)
        curl -sS --fail --cacert "$work/community/ca.pem" -X POST "$(cat "$work/community/release-url")" >/dev/null
        touch "$shots/pack-released" ;;
      hold-game) control 0 true; rm -f "$instance/fake-game.release"; touch "$shots/game-held" ;;
      release-game) echo go >"$instance/fake-game.release"; touch "$shots/game-released" ;;
      fail-game) control 1 false; touch "$shots/game-fails" ;;
      mend-game) control 0 false; touch "$shots/game-mended" ;;
    esac
  }
  handled=0
  driver_running() {
    if [ -f "$shots/steps.log" ]; then
      local lines
      mapfile -t lines <"$shots/steps.log"
      while [ "$handled" -lt "${#lines[@]}" ]; do
        answer "${lines[$handled]}"
        handled=$((handled + 1))
      done
    fi
    ! [ -s "$shots/result.txt" ]
  }
  # run PHASE FIRST_SHOT: one launcher run with the driver of PHASE.
  run() {
    { printf "const PHASE = '%s';\nconst GAME_STEPS = %s;\nconst FIRST_SHOT = %s;\n" "$1" \
        "$([ "$game" = 1 ] && echo true || echo false)" "$2"
      cat "$here/driver.js"; } >"$work/driver-$1.js"
    export HALVENROD_TEST_DRIVER=$work/driver-$1.js HALVENROD_TEST_DRIVER_DIR=$shots
    rm -f "$shots/result.txt"
    "$launcher" >"$work/launcher-$1.out" 2>"$work/launcher-$1.err" &
    local pid=$!
    wait_for 600 "$pid" eval '! driver_running' || true
    if [ -s "$shots/result.txt" ]; then mv "$shots/result.txt" "$work/result-$1.txt"; fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  }
  run online 1
  if [ "$game" = 1 ] && [ "$(cat "$work/result-online.txt" 2>/dev/null)" = passed ]; then
    # The same community again (it saves its state when it stops), on other ports.
    stop_community
    rm -f "$work/community/ready"
    "$community" --dir "$work/community" --state "$work/community-state" \
      >>"$work/community.out" 2>>"$work/community.err" &
    community_pid=$!
    wait_for 120 "$community_pid" test -f "$work/community/ready" || exit 0
    use_community
    run again 11
  fi
  if [ "$(cat "$work/result-again.txt" 2>/dev/null)" = passed ]; then
    # The next start finds every service gone.
    stop_community
    run offline 14
  fi
  exit 0
fi

launcher=$1 community=$2 work=$3 with_secrets=$4 game=$5
rm -rf "$work"
mkdir -p "$work/launcher" "$work/shots"
cp "$launcher" "$work/launcher/halvenrod"

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/launcher-*.err "$work/shots/driver.log" "$work/community.err"; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

# One pack file is held until the driver has photographed the install's progress.
"$community" --dir "$work/community" --state "$work/community-state" --hold-pack \
  >"$work/community.out" 2>"$work/community.err" &
community_pid=$!
trap 'kill "$community_pid" 2>/dev/null || true' EXIT
wait_for 120 "$community_pid" test -f "$work/community/ready" || fail "the community did not start"

"$with_xvfb" -s "-screen 0 1280x800x24" "$with_secrets" "$0" --inside "$work/launcher/halvenrod" "$work" "$game" \
  "$community_pid" "$community"
phases=online
[ "$game" = 1 ] && phases="online again offline"
for phase in $phases; do
  [ -s "$work/result-$phase.txt" ] || fail "the $phase driver reported nothing"
  [ "$(cat "$work/result-$phase.txt")" = passed ] || fail "$phase: $(cat "$work/result-$phase.txt")"
done

for shot in "$work"/shots/*.png; do
  colours=$(convert "$shot" -format %k info:)
  [ "$colours" -gt 64 ] || fail "$(basename "$shot") looks empty ($colours colours)"
done
echo "play road test passed; screenshots: $work/shots"
ls "$work/shots"
