#!/usr/bin/env bash
# Runs the real binary for WebKitWebDriver and records its exit status.
"$MIVO_BINARY" "$@"
status=$?
[ -n "${MIVO_EXIT_FILE:-}" ] && echo "$status" > "$MIVO_EXIT_FILE"
exit $status
