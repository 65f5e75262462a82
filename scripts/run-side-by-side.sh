#!/usr/bin/env bash
# run-side-by-side.sh NAME CONCURRENCY FILE...: runs the files CONCURRENCY at a time in the
# order given (the next starts as soon as one ends), each as its own run-node-suite.sh suite
# NAME-<file>: its own reports, and its own second run when a test fails. Each ends with its
# suite's verdict (summarize-results.mjs --suite), so this exits 0 exactly when every one passed
# by the rule of the closing line (xargs gives 123 when one failed).
set -uo pipefail
name=$1 concurrency=$2; shift 2
suite=$(cd "$(dirname "$0")" && pwd)/run-node-suite.sh
printf '%s\n' "$@" | xargs -d '\n' -P "$concurrency" -I{} \
  bash -c 'bash "$0" "$1-$(basename "$2" .test.mjs)" 1 "$2"' "$suite" "$name" {}
