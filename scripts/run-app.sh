#!/usr/bin/env bash
# Installs everything, builds the app alone (no tests, in build-app/), and starts Mivo
# (on a virtual display when there is none), with the local account service on
# 127.0.0.1:8787 (or the one already answering there).
#
# This script owns what it starts: the app, the virtual display and the service each run in a
# session of their own, so Ctrl+C, a closed terminal or `kill` reach this script alone, which
# ends the app first (it saves the open project, then closes), then the display and the
# service. When the app ends by itself (its window closed, `kill` of the app), the same happens.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=build-app CMAKE_ARGS="-DMIVO_BUILD_TESTS=OFF -DMIVO_AUTOMATION=OFF ${CMAKE_ARGS:-}" bash scripts/build.sh

APP="" XVFB="" SVC=""
RUN=$(mktemp -d /tmp/mivo-run-XXXXXX)

# Waits up to $1 seconds for the child $2 to end (woken by its end, not by a poll); false when
# it still runs.
ends_within() {
  sleep "$1" & local timer=$!
  wait -n "$2" "$timer" 2>/dev/null || true
  # KILL: the timer ignores TERM once finish() has set the signals aside.
  kill -KILL "$timer" 2>/dev/null || true
  wait "$timer" 2>/dev/null || true
  ! kill -0 "$2" 2>/dev/null
}
# Asks a child to end with SIGTERM; after $2 seconds it is killed.
stop_child() {
  local pid=$1 secs=$2 what=$3
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  if ! ends_within "$secs" "$pid"; then
    echo "$what did not end within $secs s of SIGTERM; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}
finish() {
  local status=$?
  # The app is given its time to save; a second Ctrl+C does not cut that short.
  trap '' INT TERM HUP
  if [ -n "$APP" ] && kill -0 "$APP" 2>/dev/null; then
    echo "Ending Mivo (it saves the open project first)..." >&2
    # The app gives its page 30 s to save and close, then 5 s for writes under way.
    stop_child "$APP" 60 "Mivo"
    echo "Mivo ended." >&2
  fi
  stop_child "$XVFB" 10 "The virtual display (Xvfb)"
  stop_child "$SVC" 10 "The account service"
  rm -rf "$RUN"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if ! curl -fsS -m 2 http://127.0.0.1:8787/api/health >/dev/null 2>&1; then
  DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}
  mkdir -p "$DATA_HOME/com.mivo.studio/account-service"
  LOG="$DATA_HOME/com.mivo.studio/account-service/service.log"
  setsid ./build-app/mivo-account-service --port 8787 >>"$LOG" 2>&1 </dev/null &
  SVC=$!
  echo "account service started (log: $LOG)"
  for _ in $(seq 1 100); do
    curl -fsS -m 1 http://127.0.0.1:8787/api/health >/dev/null 2>&1 && break
    kill -0 "$SVC" 2>/dev/null || { echo "the account service did not start; see $LOG" >&2; exit 1; }
    sleep 0.1
  done
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A display of our own, on the first free number (Xvfb names it on fd 3 once it takes
  # clients), open only to holders of its cookie.
  export XAUTHORITY=$RUN/Xauthority
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The server takes every cookie of its file, whatever display the entry names.
  : >"$XAUTHORITY"
  xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
  mkfifo "$RUN/display"
  setsid Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -auth "$XAUTHORITY" \
    3>"$RUN/display" </dev/null >/dev/null 2>"$RUN/xvfb.log" &
  XVFB=$!
  number=""
  read -r number <"$RUN/display" || true
  if [ -z "$number" ]; then
    echo "the virtual display (Xvfb) did not start:" >&2
    cat "$RUN/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=:$number
  xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
  # Kept where a later look at the display finds it while the app runs.
  echo "No display: Mivo runs on the virtual display $DISPLAY (Xvfb) and is not visible." >&2
  echo "To look at it: XAUTHORITY=$XAUTHORITY import -window root -display $DISPLAY mivo.png" >&2
fi

setsid ./build-app/mivo </dev/null &
APP=$!
echo "Mivo runs as process $APP. Stop it with Ctrl+C here, or: kill $$ (this script)" >&2
status=0
wait "$APP" || status=$?
echo "Mivo ended (status $status)." >&2
exit "$status"
