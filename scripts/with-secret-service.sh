#!/usr/bin/env bash
# Runs a command against a private Secret Service: its own D-Bus session bus and a
# gnome-keyring-daemon whose keyring lives in a fresh folder and is unlocked with a random
# throwaway password. Nothing of the user's own keyring or session is touched.
#   scripts/with-secret-service.sh [--keep FOLDER] <command> [args...]
# With --keep, the keyring and its password stay in FOLDER (created 0700), so that what the
# command stored is there again next time. Everything started here ends with the command.
set -euo pipefail

if [ "${1:-}" != "--inside-session" ]; then
  exec dbus-run-session -- "$0" --inside-session "$@"
fi
shift
keep=""
if [ "${1:-}" = "--keep" ]; then
  keep=$2
  shift 2
fi

work=$(mktemp -d)   # 0700, random name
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
keyring_pid=""
cleanup() {
  if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$keep" ]; then
  if [ ! -s "$keep/password" ]; then
    (umask 077 && head -c 24 /dev/urandom | base64 >"$keep/password")
  fi
  password=$(cat "$keep/password")
else
  password=$(head -c 24 /dev/urandom | base64)
fi
printf %s "$password" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.env" 2>"$work/keyring.log" &
keyring_pid=$!
unset password

ready=""
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
    ready=1
    break
  fi
  kill -0 "$keyring_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "with-secret-service: gnome-keyring-daemon did not start" >&2
  cat "$work/keyring.log" >&2 || true
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
