#!/usr/bin/env bash
# run-node-suite.sh NAME CONCURRENCY FILE...: runs node --test files with the
# spec reporter on stdout and JUnit into $RESULTS/NAME.xml. Files with a failing
# test run once more into NAME.retry.xml; summarize-results.mjs counts a test
# that passes there as flaky, not failed, and names it. A file with a test that ran
# past its time-out, or one stopped for a hang, is not run again: a hang would only take its
# time once more.
set -uo pipefail
# A test that hangs fails after its own time-out (minutes, frontend/e2e/support/testTimeout.mjs),
# and a file whose tests are done ends even when a child it started (a driver, a browser) is
# still alive. A file has no bound of time as a whole: one in which no test ends for
# MIVO_QUIET_S (a hook that hangs, a file that never ends) is stopped (test-exit.mjs), and
# each test's end goes to the suite's record, NAME.record.
here=$(cd "$(dirname "$0")" && pwd)
guards=(--import "$here/test-exit.mjs")
# Three reporters add more listeners to the test stream than node's warning expects.
guards+=(--disable-warning=MaxListenersExceededWarning)
name=$1 concurrency=$2; shift 2
log=$(mktemp /tmp/mivo-suite-XXXXXX.log)
trap 'rm -f "$log"' EXIT
MIVO_TEST_RECORD=$RESULTS/$name.record node --test "${guards[@]}" --test-concurrency="$concurrency" --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=junit --test-reporter-destination="$RESULTS/$name.xml" \
  --test-reporter="$here/file-times.mjs" --test-reporter-destination="$RESULTS/$name.times" "$@" | tee "$log"
status=${PIPESTATUS[0]}
echo "== $name: the slowest files (s)"; head -5 "$RESULTS/$name.times" 2>/dev/null
((status == 0)) && exit 0
# The readable reporter's closing list names each failing test as "test at FILE:LINE:COL",
# followed by its error: "test timed out after Nms" for one that ran past its time-out.
failures() { sed -n '/^✖ failing tests:$/,$p' "$log"; }
mapfile -t again < <(failures | sed -n 's/^test at \(.*\.test\.mjs\):[0-9]*:[0-9]*$/\1/p' | sort -u)
mapfile -t hung < <( { failures | awk '/^test at .*\.test\.mjs:[0-9]+:[0-9]+$/ { f = $3; sub(/:[0-9]+:[0-9]+$/, "", f) }
  f != "" && /test timed out after [0-9]+ms/ { print f }'
  # Files that test-exit.mjs stopped.
  sed -n 's/^{"file":"\([^"]*\)","test":"(the file)","passed":false,"stopped":true.*/\1/p' "$RESULTS/$name.record" 2>/dev/null; } | sort -u)
if ((${#again[@]} == 0)); then
  echo "== $name: no failing file named; not run again"
  exit "$status"
fi
guarded=() timing=()
for f in "${again[@]}"; do
  if grep -q '^// data-safety:' "$f"; then guarded+=("$f")
  elif printf '%s\n' "${hung[@]}" | grep -qxF -- "$f"; then :
  else timing+=("$f"); fi
done
((${#guarded[@]})) && echo "== $name: not run again (data-safety, one failure fails the run): ${guarded[*]}"
((${#hung[@]})) && echo "== $name: not run again (a test ran past its time-out, or the file was stopped for a hang): ${hung[*]}"
if ((${#timing[@]} == 0)); then
  exit "$status"
fi
again=("${timing[@]}")
printf '%s\n' "${again[@]}" > "$RESULTS/$name.retry-files"
echo "== $name: running again the files with a failing test: ${again[*]}"
MIVO_TEST_RECORD=$RESULTS/$name.retry.record node --test "${guards[@]}" --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=junit --test-reporter-destination="$RESULTS/$name.retry.xml" "${again[@]}"
retry=$?
# A data-safety failure or a time-out stands whatever the second run of the other files gives.
((${#guarded[@]} || ${#hung[@]})) && exit "$status"
exit "$retry"
