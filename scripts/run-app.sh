#!/usr/bin/env bash
# Installs everything, builds, and starts Mivo (under a virtual display when there is none),
# with the local account service on 127.0.0.1:8787 (or the one already answering there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

SVC=""
if ! curl -fsS -m 2 http://127.0.0.1:8787/api/health >/dev/null 2>&1; then
  DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}
  mkdir -p "$DATA_HOME/com.mivo.studio/account-service"
  LOG="$DATA_HOME/com.mivo.studio/account-service/service.log"
  ./build/mivo-account-service --port 8787 >>"$LOG" 2>&1 &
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
  ./build/mivo
else
  xvfb-run -a -s "-screen 0 1280x800x24" ./build/mivo
fi
