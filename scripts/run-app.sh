#!/usr/bin/env bash
# Installs everything, builds the app alone (no tests, in build-app/), and starts Mivo
# (on a virtual display when there is none), with the local account service on
# 127.0.0.1:8787: its own, or one already answering there, whose process it names.
#
# This script owns what it starts: the app, the virtual display and the service each run in a
# session of their own, so Ctrl+C, a closed terminal or `kill` reach this script alone, which
# ends the app first (it saves the open project, then closes), then the display. The service
# ends with the last run of this script that uses it (scripts/keep-account-service.sh). When
# the app ends by itself (its window closed, `kill` of the app), the same happens.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=build-app CMAKE_ARGS="-DMIVO_BUILD_TESTS=OFF -DMIVO_AUTOMATION=OFF ${CMAKE_ARGS:-}" bash scripts/build.sh

APP="" XVFB="" KEPT=""
RUN=$(mktemp -d /tmp/mivo-run-XXXXXX)
# What every run of this script shares: a lock taken to look for the service or start one, and
# a folder for each service started (scripts/keep-account-service.sh).
SERVICES=/tmp/mivo-account-services
mkdir -p "$SERVICES"

# Messages to the terminal. Once it is closed a write fails; that must not end the script
# before what it started is stopped.
say() { printf '%s\n' "$*" >&2 2>/dev/null || true; }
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
# Asks a child to end with SIGTERM; after $2 seconds it is killed. Answers its exit status.
stop_child() {
  local pid=$1 secs=$2 what=$3 status=0
  [ -n "$pid" ] || return 0
  if kill -TERM "$pid" 2>/dev/null && ! ends_within "$secs" "$pid"; then
    say "$what did not end within $secs s of SIGTERM; killing it"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || status=$?
  return "$status"
}
# The other runs of this script that use the service of folder $1.
other_users() {
  local f p
  for f in "$1"/users.d/*; do
    p=${f##*/}
    [ -f "$f" ] && [ "$p" != $$ ] && kill -0 "$p" 2>/dev/null && printf ' %s' "$p"
  done
  return 0
}
# Lets go of the service this run used; when it was the last run using it, waits for the
# service to end (the keeper's lock on its folder is let go then). No other run takes it up
# meanwhile: that waits for the start lock, and then finds no service and starts its own.
leave_service() {
  [ -n "$KEPT" ] || return 0
  local last=0 others
  exec 8>"$SERVICES/start.lock"
  flock -w 30 8
  others=$(other_users "$KEPT")
  # Our shared lock turns exclusive only when no other run holds one.
  flock -x -n 9 && last=1
  rm -f "$KEPT/users.d/$$"
  if ! { exec 6<"$KEPT/alive"; } 2>/dev/null; then
    exec 9<&-  # it has ended already
  elif ((last)); then
    exec 9<&-
    flock -s -w 15 6 || say "The account service did not end within 15 s."
  else
    exec 9<&-
    say "The account service goes on for the Mivo run of process${others:- of another run} (it ends with the last run that uses it)."
  fi
  exec 6<&- 8>&-
}
finish() {
  local status=$?
  # The app is given its time to save; a second Ctrl+C does not cut that short, and nothing
  # that fails from here on (a terminal that is gone) ends this before the rest is stopped.
  trap '' INT TERM HUP
  set +e
  if [ -n "$APP" ] && kill -0 "$APP" 2>/dev/null; then
    say "Ending Mivo (it saves the open project first)..."
    # The app gives its page 30 s to save and close, then 5 s for writes under way.
    stop_child "$APP" 60 "Mivo"
    say "Mivo ended (status $?)."
  fi
  stop_child "$XVFB" 10 "The virtual display (Xvfb)"
  leave_service
  rm -rf "$RUN"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

health() { curl -fsS -m "$1" http://127.0.0.1:8787/api/health >/dev/null 2>&1; }
# The folder of a service started by this script, by the process that listens on 8787.
listener() { ss -Hltnp 'sport = :8787' 2>/dev/null | sed -n 's/.*pid=\([0-9]*\).*/\1/p;q' || true; }
kept_by() { { grep -lx "$1" "$SERVICES"/*/service 2>/dev/null || true; } | sed 's|/service$||;q'; }
# One run at a time looks for the service or starts one, so two started at once share one.
exec 8>"$SERVICES/start.lock"
flock 8
while [ -z "$KEPT" ]; do
  if health 2; then
    pid=$(listener)
    dir=${pid:+$(kept_by "$pid")}
    if [ -z "$dir" ]; then
      if [ -n "$pid" ]; then
        say "An account service already answers on 127.0.0.1:8787 (process $pid: $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null))."
      else
        say "An account service already answers on 127.0.0.1:8787 (its process is not visible here)."
      fi
      say "It was not started by this script: Mivo uses it and the accounts it holds, and it keeps running when Mivo ends."
      break
    fi
    exec 9<"$dir/users"
    flock -s 9
    # It may have ended while we waited for the lock.
    if [ -f "$dir/service" ] && health 2; then
      KEPT=$dir
      : >"$dir/users.d/$$"
      say "The account service on 127.0.0.1:8787 is already running: $(cat "$dir/about")."
      say "This Mivo uses it and its accounts; it ends with the last run of scripts/run-app.sh that uses it."
    else
      exec 9<&-
    fi
  else
    DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}
    mkdir -p "$DATA_HOME/com.mivo.studio/account-service"
    LOG="$DATA_HOME/com.mivo.studio/account-service/service.log"
    dir=$(mktemp -d "$SERVICES/XXXXXX")
    mkdir "$dir/users.d"
    : >"$dir/users"
    exec 9<"$dir/users"
    flock -s 9
    : >"$dir/users.d/$$"
    echo "process $$ of scripts/run-app.sh started it from $PWD, with its accounts in $DATA_HOME/com.mivo.studio/account-service (log: $LOG)" >"$dir/about"
    setsid bash scripts/keep-account-service.sh "$dir" ./build-app/mivo-account-service --port 8787 \
      8>&- 9<&- </dev/null >>"$LOG" 2>&1 &
    keeper=$!
    KEPT=$dir
    say "account service started (log: $LOG)"
    until health 1; do
      kill -0 "$keeper" 2>/dev/null || { say "the account service did not start; see $LOG"; exit 1; }
      sleep 0.1
    done
  fi
done
exec 8>&-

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
    3>"$RUN/display" 9<&- </dev/null >/dev/null 2>"$RUN/xvfb.log" &
  XVFB=$!
  number=""
  read -r number <"$RUN/display" || true
  if [ -z "$number" ]; then
    say "the virtual display (Xvfb) did not start:"
    say "$(cat "$RUN/xvfb.log")"
    exit 1
  fi
  export DISPLAY=:$number
  xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
  # Kept where a later look at the display finds it while the app runs.
  say "No display: Mivo runs on the virtual display $DISPLAY (Xvfb) and is not visible."
  say "To look at it: XAUTHORITY=$XAUTHORITY import -window root -display $DISPLAY mivo.png"
fi

setsid ./build-app/mivo 9<&- </dev/null &
APP=$!
say "Mivo runs as process $APP. Stop it with Ctrl+C here, or: kill $$ (this script)"
status=0
wait "$APP" || status=$?
APP=""
say "Mivo ended (status $status)."
exit "$status"
