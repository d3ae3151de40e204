#!/usr/bin/env bash
# Runs a command against an X server of its own (Xvfb) and a cookie of its own, and ends the
# server, waiting for it, once the command ends. For the window tests and the benchmarks.
#   scripts/with-xvfb.sh [-n FIRST_DISPLAY] [-s "SERVER ARGUMENTS"] <command> [args...]
# Display numbers are tried from FIRST_DISPLAY (99) up, each until a server takes it, and the
# command starts only once that server has said it takes clients. xvfb-run -a gives up after ten
# numbers that look free but are taken (by a server whose lock file is in another /tmp, or that
# holds no lock) or when Xvfb refuses its arguments, and then runs the command with no server.
set -euo pipefail

first=99 server_args=()
while [ $# -gt 0 ]; do
  case $1 in
    -n) first=$2; shift 2 ;;
    -s) read -r -a server_args <<<"$2"; shift 2 ;;
    *) break ;;
  esac
done
[[ $first =~ ^[0-9]+$ ]] || { echo "with-xvfb: not a display number: $first" >&2; exit 2; }
[ $# -gt 0 ] || { echo "usage: with-xvfb.sh [-n FIRST_DISPLAY] [-s \"SERVER ARGUMENTS\"] <command> [args...]" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/halv-xvfb.XXXXXX")
xvfb_pid=""
# ours PID: true while PID is a child of this script not yet reaped: a pid reaped is free for
# another process to take, and is never signalled.
ours() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [[ $stat == [!X]" $$ "* ]]
}
end() {
  if [ -n "$xvfb_pid" ] && ours "$xvfb_pid"; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap end EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$dir/auth"
display=""
for ((n = first; n < first + 200; n++)); do
  [ ! -e "/tmp/.X$n-lock" ] || continue
  xauth -q -f "$dir/auth" add ":$n" . "$cookie"
  # Xvfb writes the number to its -displayfd once it takes clients, and nothing if it ends first.
  exec {ready}< <(exec Xvfb ":$n" -displayfd 3 -nolisten tcp -auth "$dir/auth" "${server_args[@]}" \
    3>&1 >/dev/null 2>"$dir/xvfb.log")
  xvfb_pid=$!
  said="" timed_out=""
  read -r -t 120 said <&"$ready" || [ $? -le 128 ] || timed_out=1
  exec {ready}<&-
  if [ "$said" = "$n" ]; then
    display=:$n
    break
  fi
  ! ours "$xvfb_pid" || kill -KILL "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  if [ -n "$timed_out" ]; then
    echo "with-xvfb: Xvfb on :$n did not take clients within 120 s" >&2
    exit 1
  fi
  # Taken by another server: the next number. Anything else is said, and nothing is run.
  if ! grep -qE 'already active|already running|Cannot establish any listening sockets|lock file' "$dir/xvfb.log"; then
    reason=$(sed -n 's/^(EE) \(..*\)$/\1/p' "$dir/xvfb.log")
    [ -n "$reason" ] || reason=$(tail -n 3 "$dir/xvfb.log")
    echo "with-xvfb: Xvfb did not start on :$n: ${reason:-it ended saying nothing}" >&2
    exit 1
  fi
done
if [ -z "$display" ]; then
  echo "with-xvfb: every display from :$first to :$((first + 199)) is taken" >&2
  exit 1
fi

status=0
DISPLAY=$display XAUTHORITY=$dir/auth "$@" || status=$?
exit "$status"
