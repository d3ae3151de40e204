#!/usr/bin/env bash
# Runs a command against a private Secret Service: its own D-Bus session bus and a
# gnome-keyring-daemon whose keyring lives in a fresh folder and is unlocked with a random
# throwaway password. Nothing of the user's own keyring or session is touched.
#   scripts/with-secret-service.sh [--keep FOLDER] <command> [args...]
# With --keep, the keyring and its password stay in FOLDER (created 0700), so that what the
# command stored is there again next time. Everything started here ends with the command, and
# with this script however it ends: a closed terminal, Ctrl+C or SIGTERM end the command too.
set -euo pipefail

keep=""
if [ "${1:-}" = "--keep" ]; then
  keep=$2
  shift 2
fi

work="" bus_pid="" keyring_pid="" command_pid=""
# How long each process started here gets to end after SIGTERM before it is killed outright: a
# command that ignores SIGTERM must not keep this script, its keyring and its bus for ever.
grace=${HALV_SECRET_SERVICE_GRACE:-10}
[[ $grace =~ ^[0-9]+$ ]] || grace=10
# ours PID: true while PID is a child of this script not yet reaped (a zombie too): only then is
# the pid still its own. Bash reaps a child as soon as it ends, and its pid may then be another
# process's: a pid is signalled only right after this says yes (kill is a builtin, so nothing is
# started in between). running PID: ours, and not ended.
ours() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [[ $stat == [!X]" $$ "* ]] || return 1
  state=${stat%% *}
}
running() { ours "$1" && [ "$state" != Z ]; }
# stop PID: SIGTERM, then SIGKILL once the grace period has passed, and waits for it. A zombie
# gets SIGTERM and is waited for too: a process whose main thread has ended shows as one while
# its other threads still run, and may still write into the private folder. One already gone is
# not waited for: a wait that a signal's trap cut short can leave bash taking it for running.
stop() {
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + grace * 1000000))
  ours "$1" || return 0
  kill -TERM "$1" 2>/dev/null || true
  while running "$1" && [ "${EPOCHREALTIME//[!0-9]/}" -lt "$deadline" ]; do sleep 0.1; done
  ! running "$1" || kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local pid unsaved=()
  stopping=1
  trap '' HUP INT TERM
  # A signal that comes just after a process started and before its pid was saved leaves it to
  # jobs -p alone: the newest one, so it ends first. Then the command, the keyring, the bus.
  for pid in $(jobs -p); do
    [[ " $command_pid $keyring_pid $bus_pid " == *" $pid "* ]] || unsaved+=("$pid")
  done
  for pid in "${unsaved[@]}" $command_pid $keyring_pid $bus_pid; do
    stop "$pid"
  done
  [ -z "$work" ] || remove_folder "$work"
}
# A signal ends the script once. A second one (a hangup reaches this script and its caller at
# once, and the caller then sends SIGTERM) must not cut the cleanup short, even before the
# cleanup has set the signals aside: an exit from a trap ends the cleanup where it stands.
stopping=""
end_on() {
  [ -z "$stopping" ] || return 0
  stopping=1
  exit "$1"
}
trap cleanup EXIT
trap 'end_on 129' HUP
trap 'end_on 130' INT
trap 'end_on 143' TERM

# remove_folder FOLDER: removes it, but never what a file system mounted on or inside it holds:
# rm stops at another file system, but not at a bind mount of the same one, so a folder with
# anything mounted there stays whole.
remove_folder() {
  local real point _
  real=$(realpath -e -- "$1" 2>/dev/null) || return 0
  # As mountinfo writes a path.
  real=${real//\\/\\134} real=${real// /\\040} real=${real//$'\t'/\\011} real=${real//$'\n'/\\012}
  while read -r _ _ _ _ point _; do
    [[ $point != "$real" && $point != "$real"/* ]] || return 0
  done </proc/self/mountinfo
  rm -rf --one-file-system -- "$1"
}

# The private folder (0700, random name) holds the bus, the keyring's address and, without
# --keep, its data. A run killed outright (SIGKILL runs no trap) cannot remove it: each folder
# holds a lock for as long as this script or its command lives (the bus and the keyring are
# started without it), and the folders whose lock is free are removed here, while that lock is
# held. Only those of this name and this user, with a lock file: never anything else. A run
# killed before it renamed its lock.new left no lock: such a folder is judged by its lock.new;
# one with neither is being made and stays.
tmp=${TMPDIR:-/tmp}
for old in "$tmp"/halv-secret-service.??????; do
  [ -d "$old" ] && [ ! -L "$old" ] && [ -O "$old" ] || continue
  lock_file=$old/lock
  [ -e "$lock_file" ] || [ -L "$lock_file" ] || lock_file=$old/lock.new
  [ -f "$lock_file" ] && [ ! -L "$lock_file" ] || continue
  (exec {free}<"$lock_file" && flock -n "$free" && remove_folder "$old") 2>/dev/null || true
done
# Locked under another name and then renamed, so that no sweep finds the lock before it is held.
# A sweep that came between the creation of lock.new and its lock found it free and removed the
# folder: the lock is then held on a file of no folder, and a new folder is made.
for _ in 1 2 3 4 5; do
  work=$(mktemp -d "$tmp/halv-secret-service.XXXXXX")
  exec {lock}>"$work/lock.new"
  flock "$lock"
  [ "$work/lock.new" -ef "/dev/fd/$lock" ] && break
  exec {lock}>&-
  work=""
done
if [ -z "$work" ]; then
  echo "with-secret-service: cannot lock a private folder in $tmp" >&2
  exit 1
fi
mv "$work/lock.new" "$work/lock"
# A Wayland display named relative to the runtime folder stays reachable from the private one.
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] && [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY
fi
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
if [ -n "$keep" ]; then
  mkdir -p -m 700 "$keep"
  XDG_DATA_HOME=$keep/data
fi
mkdir -p -m 700 "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"

# The bus is started here, not by dbus-run-session, which dies on a hangup and leaves its bus
# running. It runs in a session of its own: a closed terminal or Ctrl+C reaches neither it
# (dbus-daemon takes SIGHUP as a reload) nor what it activates, such as the accessibility
# bus that GTK asks for, whose launcher stops that bus only when it ends cleanly, as it does
# when this bus goes. This script stops the bus; were it killed outright, the bus is told by
# the kernel. Services it activates inherit this environment, so their sockets land in the
# private runtime folder.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
# The bus and the keyring get none of the caller's open files but the standard three: a lock
# the caller holds for its command (scripts/run.sh's run lock) must end with the command, not
# last as long as a bus that ends only when it is told.
no_inherited_files() {
  local fd
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    [ "$fd" -le 2 ] || eval "exec $fd>&-" 2>/dev/null || true
  done
}
(no_inherited_files && exec setpriv --pdeathsig TERM setsid dbus-daemon --session --nofork --nopidfile \
  --address="$DBUS_SESSION_BUS_ADDRESS" --print-address=3 3>"$work/bus.address") &
bus_pid=$!

if [ -n "$keep" ]; then
  if [ ! -s "$keep/password" ]; then
    (umask 077 && head -c 24 /dev/urandom | base64 >"$keep/password")
  fi
  password=$(cat "$keep/password")
else
  password=$(head -c 24 /dev/urandom | base64)
fi

# waits_for PID COMMAND...: true once COMMAND succeeds, false when PID ended or 10 s passed.
waits_for() {
  local pid=$1
  shift
  for _ in $(seq 100); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
secrets_owned() {
  [[ $(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null) == *"boolean true"* ]]
}
if ! waits_for "$bus_pid" test -s "$work/bus.address"; then
  echo "with-secret-service: dbus-daemon did not start" >&2
  exit 1
fi

# Not through a pipe: jobs -p would know the pipe's first process, not the keyring.
(no_inherited_files && exec gnome-keyring-daemon --foreground --unlock --components=secrets) \
  < <(printf %s "$password") >"$work/keyring.env" 2>"$work/keyring.log" &
keyring_pid=$!
unset password
if ! waits_for "$keyring_pid" secrets_owned; then
  echo "with-secret-service: gnome-keyring-daemon did not start" >&2
  cat "$work/keyring.log" >&2 || true
  exit 1
fi

# In the background, so that a signal to this script is taken at once, not after the command
# ends. The command keeps this script's input, and with Ctrl+C and a closed terminal it gets the
# terminal's signal as before (a background command would read nothing and ignore SIGINT).
(trap - INT QUIT && exec "$@") <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid="" stopping=1
exit "$status"
