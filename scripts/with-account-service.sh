#!/usr/bin/env bash
# with-account-service.sh CMD...: runs CMD with a test instance of the account
# service on 127.0.0.1:8787 (fresh data folder, test control on), then stops it.
# Inside scripts/sandbox.sh every invocation has its own network namespace, so
# each suite gets its own instance. A stop of the stage (SIGTERM, SIGINT, SIGHUP) ends CMD and
# the service and removes its data folder.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${MIVO_ACCOUNT_SERVICE:-$ROOT/build/mivo-account-service}
PORT=${MIVO_ACCOUNT_PORT:-8787}
if curl -fsS -m 5 --retry 2 "http://127.0.0.1:$PORT/api/health" >/dev/null 2>&1; then
  exec "$@"
fi
DATA=$(mktemp -d /tmp/mivo-account-test-XXXXXX)
LOG=${MIVO_ACCOUNT_LOG:-$DATA.log}
"$BIN" --port "$PORT" --data-dir "$DATA" --test-control --relay-key mivo-test-relay-key 2>"$LOG" &
SVC=$!
CMD=""
cleanup() {
  [ -n "$CMD" ] && kill -TERM "$CMD" 2>/dev/null
  kill "$SVC" 2>/dev/null; wait "$SVC" 2>/dev/null; rm -rf "$DATA"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
# Up to two minutes for it to answer (a loaded machine); a service that never does fails the run.
up=0
for ((deadline = SECONDS + 120; SECONDS < deadline; )); do
  curl -fsS -m 5 "http://127.0.0.1:$PORT/api/health" >/dev/null 2>&1 && { up=1; break; }
  kill -0 "$SVC" 2>/dev/null || { echo "account service failed to start:" >&2; cat "$LOG" >&2; exit 1; }
  sleep 0.1
done
((up)) || { echo "account service did not answer within 120 s:" >&2; cat "$LOG" >&2; exit 1; }
# A step of the stage's progress (scripts/progress-limit.mjs).
[ -n "${MIVO_PROGRESS:-}" ] && echo "the account service answers" >>"$MIVO_PROGRESS"
# In the background, so that a stop's signal is taken at once, not once CMD has ended. Its
# input stays this script's.
"$@" <&0 &
CMD=$!
wait "$CMD"
status=$?
CMD=""
exit "$status"
