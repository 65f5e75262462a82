#!/usr/bin/env bash
# Installs everything, builds the app alone (no tests, in build-app/), and starts Mivo
# (under a virtual display when there is none), with the local account service on
# 127.0.0.1:8787 (or the one already answering there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=build-app CMAKE_ARGS="-DMIVO_BUILD_TESTS=OFF -DMIVO_AUTOMATION=OFF ${CMAKE_ARGS:-}" bash scripts/build.sh

SVC=""
if ! curl -fsS -m 2 http://127.0.0.1:8787/api/health >/dev/null 2>&1; then
  DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}
  mkdir -p "$DATA_HOME/com.mivo.studio/account-service"
  LOG="$DATA_HOME/com.mivo.studio/account-service/service.log"
  ./build-app/mivo-account-service --port 8787 >>"$LOG" 2>&1 &
  SVC=$!
  echo "account service started (log: $LOG)"
  for _ in $(seq 1 100); do
    curl -fsS -m 1 http://127.0.0.1:8787/api/health >/dev/null 2>&1 && break
    kill -0 "$SVC" 2>/dev/null || { echo "the account service did not start; see $LOG" >&2; exit 1; }
    sleep 0.1
  done
fi
stop_service() { [ -n "$SVC" ] && kill "$SVC" 2>/dev/null && wait "$SVC" 2>/dev/null; true; }
trap stop_service EXIT

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  ./build-app/mivo
else
  echo "No display: Mivo runs on a virtual one (Xvfb) and is not visible. Stop it with Ctrl+C." >&2
  xvfb-run -a -s "-screen 0 1440x900x24" ./build-app/mivo
fi
