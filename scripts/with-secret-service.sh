#!/usr/bin/env bash
# Runs a command against a private Secret Service: its own D-Bus session bus and a
# gnome-keyring-daemon whose keyring lives in a fresh folder and is unlocked with a random
# throwaway password. Nothing of the user's own keyring or session is touched.
#   scripts/with-secret-service.sh <command> [args...]
set -euo pipefail

if [ "${1:-}" != "--inside-session" ]; then
  exec dbus-run-session -- "$0" --inside-session "$@"
fi
shift

work=$(mktemp -d)   # 0700, random name
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
keyring_pid=""
cleanup() {
  if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

password=$(head -c 24 /dev/urandom | base64)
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
