#!/usr/bin/env bash
# scripts/with-secret-service.sh ended by SIGTERM, also around a command that ignores it, and
# also just before it saves its command's pid: the script ends within its grace period, nothing
# it started is left running and its private folder is gone. Killed outright: nothing it started
# is left running, and the next run removes the private folder the killed one could not, also
# one killed before it renamed its lock.new, and nothing else: not the folder of a run still
# going or about to rename its lock.new, nor one of another user, nor one without a lock, nor a
# link; and a run whose folder a sweep removed before it held its lock goes on in a new
# one. With --namespaces, the cases that need a pid or mount namespace of their own, which are
# skipped, saying why, where none can be made (a chroot): a process the script (or run.sh, which
# runs the launcher in it) did not start but which took the pid of one of its children that died
# gets no signal from its end, and what is mounted in a dead run's folder stays.
# Every process of a run carries its own mark in its environment; the runs' private folders
# go to a folder of the test's own.
#   with_secret_service_test.sh WORKDIR [--namespaces]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/app/tests/window_support.sh"
script=$src/scripts/with-secret-service.sh
work=$(realpath -m "$1")
namespaces=${2:-}
rm -rf "$work"
mkdir -p "$work"
# Short, so that the sockets' paths in it stay within what a socket's address holds.
tmp=$(mktemp -d /tmp/halv-wss-test.XXXXXX)
export TMPDIR=$tmp
marks=()
finish() {
  local mark pid
  for mark in "${marks[@]}"; do
    for pid in $(marked "$mark" | awk '{ print $1 }'); do kill -KILL "$pid" 2>/dev/null || true; done
  done
  rm -rf "$tmp"
}
trap finish EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Ends what a failed case left, so that the cases after it start from nothing.
end_leftovers() {
  local left
  for left in $(marked "$1" | awk '{ print $1 }'); do kill -KILL "$left" 2>/dev/null || true; done
  wait "$pid" 2>/dev/null || true
  within 30 nothing_left "$1" || true
  rm -rf "$tmp"/halv-secret-service.*
}
ended() { ! kill -0 "$1" 2>/dev/null || [[ $(ps -o stat= -p "$1" 2>/dev/null) == Z* ]]; }
nothing_left() { [ -z "$(marked "$1")" ]; }
folders() { find "$tmp" -mindepth 1 -maxdepth 1 -name 'halv-secret-service.*' -printf '%f\n' | sort; }

# start NAME ON_TERM [VAR=VALUE...]: the script in a process group of its own, as a terminal
# runs a command, around a command that takes SIGTERM as `trap ON_TERM TERM` says ("-" as
# usual, "" ignored), says it started in WORK/NAME.ready and waits; sets $pid and $mark.
start() {
  local name=$1 on_term=$2
  shift 2
  mark=$name-$$-$RANDOM
  marks+=("$mark")
  rm -f "$work/$name.ready"
  env HALV_RUN_MARK="$mark" HALV_SECRET_SERVICE_GRACE=1 "$@" setsid "$script" \
    bash -c 'trap "$1" TERM; touch "$0"; exec sleep infinity' "$work/$name.ready" "$on_term" \
    </dev/null >"$work/$name.out" 2>&1 &
  pid=$!
}
started() {
  wait_for 60 "$pid" test -e "$work/$1.ready" ||
    { fail "$1: the command did not start: $(cat "$work/$1.out")"; return 1; }
}

# A folder in TMPDIR (0700) with a file in it, lock unless named: one with a lock file that nobody
# holds is a dead run's.
planted=() skipped=()
plant() { mkdir -m 700 "$tmp/$1" && touch "$tmp/$1/${2:-lock}" && planted+=("$1"); }

# The cases any machine can run.
plain_cases() {
# Sends the script SIGTERM just before it saves its command's pid, and says so in WORK/fired.
cat >"$work/term-at-pid.sh" <<'SH'
trap 'if [[ $BASH_COMMAND == "command_pid=\$!" ]]; then touch "$HALV_TEST_FIRED"; kill -TERM $$; fi' DEBUG
SH
# Each case: its name, what its command does with SIGTERM, and when the script gets SIGTERM:
# once its command runs, or just before it saves the command's pid. The script ends within its
# grace period (1 s here), and what it started ends with it.
for case in sigterm:-:running ignores-sigterm::running term-before-pid:-:starting; do
  IFS=: read -r name on_term when <<<"$case"
  if [ "$when" = starting ]; then
    start "$name" "$on_term" BASH_ENV="$work/term-at-pid.sh" HALV_TEST_FIRED="$work/fired"
    within 60 test -e "$work/fired" || fail "$name: the script never came to save its command's pid"
  else
    start "$name" "$on_term"
    ! started "$name" || kill -TERM "$pid"
  fi
  if ! within 30 ended "$pid"; then
    fail "$name: the script still runs 30 s after SIGTERM"
  elif ! within 30 nothing_left "$mark"; then
    fail "$name: left running:"$'\n'"$(marked "$mark")"
  elif [ -n "$(folders)" ]; then
    fail "$name: left its private folder: $(folders)"
  else
    continue
  fi
  end_leftovers "$mark"
done

# A sweep that comes between the creation of a run's lock.new and its lock finds it free and
# removes the run's folder: the run makes a new one and goes on. The run waits there (a DEBUG
# trap, once) until the sweep has run.
cat >"$work/pause-at-lock.sh" <<'SH'
trap 'if [[ $BASH_COMMAND == "flock \"\$lock\"" && ! -e $HALV_TEST_PAUSED ]]; then touch "$HALV_TEST_PAUSED"; until [ -e "$HALV_TEST_GO" ]; do sleep 0.1; done; fi' DEBUG
SH
start swept-at-lock - BASH_ENV="$work/pause-at-lock.sh" HALV_TEST_PAUSED="$work/paused" HALV_TEST_GO="$work/go"
if ! wait_for 60 "$pid" test -e "$work/paused"; then
  fail "swept-at-lock: the run never came to lock its folder: $(cat "$work/swept-at-lock.out")"
else
  status=0
  "$script" true >"$work/sweep.out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "swept-at-lock: the sweeping run failed ($status): $(cat "$work/sweep.out")"
  [ -z "$(folders)" ] || fail "swept-at-lock: the sweep did not remove the folder whose lock.new was free: $(folders)"
  touch "$work/go"
  if started swept-at-lock; then
    [ "$(folders | wc -l)" = 1 ] || fail "swept-at-lock: expected the run's new folder alone, found: $(folders)"
    kill -TERM "$pid"
  fi
  within 30 ended "$pid" || fail "swept-at-lock: the script still runs 30 s after SIGTERM"
  within 30 nothing_left "$mark" || fail "swept-at-lock: left running:"$'\n'"$(marked "$mark")"
  [ -z "$(folders)" ] || fail "swept-at-lock: left a private folder: $(folders)"
fi
end_leftovers "$mark"

# Killed outright, the script runs no trap: its bus ends with it (the kernel tells it), its
# keyring and command with their process group; its folder stays until a next run. Each run
# removes the folders of the dead runs before it, and nothing else: a live run's folder, what
# the test planted beside them, and what is mounted inside a dead run's folder stay.
start live -
started live || true
live_pid=$pid live_mark=$mark live=$(folders)
start killed -
if started killed; then
  kill -KILL -- "-$pid"
  wait "$pid" 2>/dev/null || true
  within 60 nothing_left "$mark" || fail "killed: left running a minute after the kill:"$'\n'"$(marked "$mark")"
  dead=$(comm -13 <(echo "$live") <(folders))
  [ "$(wc -w <<<"$dead")" = 1 ] || fail "killed: expected its one private folder left behind, found: $dead"

  # A run killed just before it renamed its lock.new, whose folder has no lock.
  cat >"$work/kill-at-rename.sh" <<'SH'
trap '[[ $BASH_COMMAND != "mv \"\$work/lock.new\""* ]] || kill -KILL $$' DEBUG
SH
  status=0
  BASH_ENV="$work/kill-at-rename.sh" "$script" true >"$work/before-rename.out" 2>&1 || status=$?
  [ "$status" = 137 ] || fail "killed-before-rename: expected it killed at its rename, it ended with $status"
  [ ! -e "$tmp/$dead" ] || fail "the next run left the killed run's folder $dead"
  dead=$(comm -13 <(echo "$live") <(folders))
  [ "$(wc -w <<<"$dead")" = 1 ] || fail "killed-before-rename: expected its one private folder left behind, found: $dead"

  # What a next run must not remove, each beside the dead run's folder.
  plant halv-secret-service.nolock && rm "$tmp/halv-secret-service.nolock/lock"
  plant link-target && ln -s "$tmp/link-target" "$tmp/halv-secret-service.linked" && planted+=(halv-secret-service.linked)
  if [ "$(id -u)" = 0 ]; then
    plant halv-secret-service.nobody && chown -R nobody "$tmp/halv-secret-service.nobody"
  fi
  # A run's lock.new that is held: the run is about to rename it.
  plant halv-secret-service.newhld lock.new
  exec {held}<"$tmp/halv-secret-service.newhld/lock.new"
  flock -n "$held" || fail "could not lock the planted lock.new"
  status=0
  "$script" true {held}<&- >"$work/next.out" 2>&1 || status=$?
  exec {held}<&-
  [ "$status" = 0 ] || fail "the next run failed ($status): $(cat "$work/next.out")"
  [ ! -e "$tmp/$dead" ] || fail "the next run left the folder $dead of the run killed before its rename"
  for kept in $live "${planted[@]}"; do
    [ -e "$tmp/$kept" ] || fail "the next run removed $kept, which was not a dead run's"
  done
  [ -z "$(comm -23 <(folders) <(printf '%s\n' $live "${planted[@]}" | sort))" ] ||
    fail "the next run left more than what it must keep: $(folders)"
fi
kill -TERM "$live_pid"
within 60 nothing_left "$live_mark" || fail "live: left running a minute after SIGTERM:"$'\n'"$(marked "$live_mark")"
[ -z "$live" ] || [ ! -e "$tmp/$live" ] || fail "live: its folder outlived it"
}

# The cases that need namespaces of their own.
namespace_cases() {
# unshare_options PROBE OPTIONS...: the unshare options that make the namespaces OPTIONS ask for
# and under which the command PROBE succeeds: OPTIONS alone (as root), or with a user namespace
# of their own; fails when neither works (a chroot, a container without namespaces).
unshare_options() {
  local probe=$1
  shift
  if unshare "$@" bash -c "$probe" 2>/dev/null; then echo "$*"
  elif unshare --user --map-root-user "$@" bash -c "$probe" 2>/dev/null; then echo "--user --map-root-user $*"
  else return 1
  fi
}
# A process that died during the run was reaped, and its pid may be another process's by the
# time the script ends. In a pid namespace of its own (the case's shell is its init), one of the
# script's children is killed outright and its pid handed on to a process the script did not
# start, which records each SIGTERM it gets. SIGTERM to the script must reach it neither as
# SIGTERM nor as a SIGKILL after the grace period.
#   pid-reuse.sh WINDOW_SUPPORT READY CHILD COMMAND...: COMMAND touches READY once it is up;
#   CHILD is the name of the child of COMMAND that is killed.
cat >"$work/pid-reuse.sh" <<'SH'
set -euo pipefail
source "$1"
ready=$2 child=$3
shift 3
give_up() { echo "$*" >&2; exit 1; }
alive() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  [[ ${stat##*) } == [!ZX]* ]]
}
"$@" </dev/null >"$ready.out" 2>&1 &
pid=$!
wait_for 60 "$pid" test -e "$ready" || give_up "it did not start: $(cat "$ready.out")"
victim=$(pgrep -P "$pid" -x "$child") || give_up "it has no child $child"
kill -KILL "$victim"
# Free once the script has reaped it.
within 60 test ! -e "/proc/$victim" || give_up "it never reaped its $child"
stranger=""
for _ in 1 2 3 4 5; do
  # The next process started in the namespace gets the pid after the one written here.
  echo $((victim - 1)) >/proc/sys/kernel/ns_last_pid
  bash -c 'trap "echo TERM >>\"\$0\"" TERM; touch "$1"; while :; do sleep infinity & wait $!; done' \
    "$ready.signals" "$ready.stranger" &
  if [ "$!" = "$victim" ]; then stranger=$!; break; fi
  kill -KILL "$!"
  wait "$!" || true
done
[ -n "$stranger" ] || give_up "no process could be given the pid $victim of its $child"
wait_for 60 "$stranger" test -e "$ready.stranger" || give_up "the process given the pid of its $child did not start"
kill -TERM "$pid"
within 60 eval '! alive "$pid"' || give_up "it still runs a minute after SIGTERM"
failed=0
alive "$stranger" || { echo "it killed a process it did not start, which had the pid of its $child" >&2; failed=1; }
[ ! -e "$ready.signals" ] || { echo "it sent SIGTERM to a process it did not start, which had the pid of its $child" >&2; failed=1; }
exit "$failed"
SH
# run.sh from a copy of the scripts folder whose setup and build steps are stubs, with stand-ins
# of the launcher (it says it started and waits) and of the community.
cat >"$work/launcher" <<'SH'
#!/bin/sh
touch "$HALV_TEST_READY"
exec sleep infinity
SH
cat >"$work/community" <<'SH'
#!/bin/bash
while [ "$1" != --dir ]; do shift; done
mkdir -p "$2"
: >"$2/launcher.env"
touch "$2/ready"
while :; do sleep 1; done
SH
chmod +x "$work/launcher" "$work/community"
run_script_tree "$work/launcher" "$work/community" "$work/run-script" "$src"
# pid_reuse NAME CHILD READY COMMAND...: the case in a pid namespace of its own.
pid_reuse() {
  local name=$1
  shift
  # shellcheck disable=SC2086 # the options are words
  HALV_SECRET_SERVICE_GRACE=1 unshare $options bash "$work/pid-reuse.sh" "$src/app/tests/window_support.sh" "$2" "$1" "${@:3}" ||
    fail "pid-reuse, $name: failed, as said above"
  [ -z "$(folders)" ] || fail "pid-reuse, $name: left a private folder: $(folders)"
  rm -rf "$tmp"/halv-secret-service.*
}
if options=$(unshare_options 'echo 1 >/proc/sys/kernel/ns_last_pid' --pid --fork --mount-proc); then
  pid_reuse "with-secret-service.sh's keyring" gnome-keyring-d "$work/wss.ready" \
    "$script" bash -c 'touch "$0"; exec sleep infinity' "$work/wss.ready"
  # No session bus: the launcher runs in with-secret-service.sh, as where no Secret Service answers.
  pid_reuse "run.sh's community" halvenrod-commu "$work/run.ready" \
    env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=/nonexistent DISPLAY=:99 PATH="$work/run-script/bin:$PATH" \
    HALV_TEST_READY="$work/run.ready" bash "$work/run-script/tree/scripts/run.sh"
else
  skipped+=("pid-reuse: no pid namespace whose next pid can be set can be made here, not even in a user namespace")
fi

# What is mounted in a dead run's folder stays, and so does that folder: a tmpfs and a bind mount
# of a folder outside, mounted in a mount namespace in which the next run runs, which says which
# of their files are still there.
if options=$(unshare_options 'mount -t tmpfs halv-test /mnt' --mount); then
  plant halv-secret-service.tmpfs1 && mkdir "$tmp/halv-secret-service.tmpfs1/mnt"
  plant halv-secret-service.bound1 && mkdir "$tmp/halv-secret-service.bound1/mnt"
  plant bind-source && echo kept >"$tmp/bind-source/file"
  status=0
  # shellcheck disable=SC2016,SC2086 # expanded by that shell; the options are words
  unshare $options bash -c '
    mount -t tmpfs halv-test "$1/halv-secret-service.tmpfs1/mnt" && echo kept >"$1/halv-secret-service.tmpfs1/mnt/file" &&
      mount --bind "$1/bind-source" "$1/halv-secret-service.bound1/mnt" || exit
    status=0
    "${@:3}" || status=$?
    cat "$1/halv-secret-service.tmpfs1/mnt/file" "$1/halv-secret-service.bound1/mnt/file" >"$2" 2>&1
    exit "$status"' - "$tmp" "$work/mounted" "$script" true >"$work/next.out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "the run beside the dead folders failed ($status): $(cat "$work/next.out")"
  [ "$(cat "$work/mounted")" = $'kept\nkept' ] ||
    fail "the next run removed what was mounted in a dead run's folder (tmpfs, then bind mount): $(cat "$work/mounted")"
  [ "$(cat "$tmp/bind-source/file" 2>&1)" = kept ] || fail "the next run removed the file of a folder bound in a dead run's folder"
else
  skipped+=("mounted in a dead run's folder: no mount namespace can be made here, not even in a user namespace")
fi
}

if [ -n "$namespaces" ]; then namespace_cases; else plain_cases; fi

[ "$failures" = 0 ] || exit 1
if [ "${#skipped[@]}" != 0 ]; then
  printf 'SKIP: %s\n' "${skipped[@]}"
  echo "with-secret-service: all other cases passed"
  exit 77
fi
echo "with-secret-service: all cases passed"
