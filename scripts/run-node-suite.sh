#!/usr/bin/env bash
# run-node-suite.sh NAME CONCURRENCY FILE...: runs node --test files with node's `spec` reporter on
# stdout, JUnit into $RESULTS/NAME.xml and each test's outcome into NAME.tests
# (test-outcomes.mjs). Files with a failing test run once more (NAME.retry.*), unless
# MIVO_NO_SECOND_RUN is set; a file that guards saved data ("// data-safety:"), one with a test
# that ran past its time-out and one stopped for a hang are not run again (a hang would only take
# its time once more). Its exit is the suite's verdict by summarize-results.mjs (which test is
# flaky, which failed), so the stage fails exactly when the closing line counts a failure of it.
set -uo pipefail
# A test that hangs fails after its own time-out (minutes, frontend/e2e/support/testTimeout.mjs),
# and a file whose tests are done ends even when a child it started (a driver, a browser) is
# still alive. A file has no bound of time as a whole: one in which no test ends for
# MIVO_QUIET_S (a hook that hangs, a file that never ends) is stopped (test-exit.mjs), and
# each test's end goes to the suite's record, NAME.record.
here=$(cd "$(dirname "$0")" && pwd)
guards=(--import "$here/test-exit.mjs")
# Four reporters add more listeners to the test stream than node's warning expects.
guards+=(--disable-warning=MaxListenersExceededWarning)
name=$1 concurrency=$2; shift 2
log=$(mktemp /tmp/mivo-suite-XXXXXX.log)
trap 'rm -f "$log"' EXIT
# NAME.runner: the stage this suite belongs to, then each run's exit status as it ends; a suite
# without its first status was stopped and is counted from its record.
runner=$RESULTS/$name.runner
echo "stage ${MIVO_STAGE:-$name}" > "$runner"
rm -f "$RESULTS/$name".{xml,tests,record,times,retry-files} "$RESULTS/$name".retry.*
# tests BASE CONCURRENCY FILE...: one run of the files, its reports named BASE.
tests() {
  local base=$1 conc=$2; shift 2
  MIVO_TEST_RECORD=$RESULTS/$base.record node --test "${guards[@]}" --test-concurrency="$conc" \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$RESULTS/$base.xml" \
    --test-reporter="$here/test-outcomes.mjs" --test-reporter-destination="$RESULTS/$base.tests" \
    --test-reporter="$here/file-times.mjs" --test-reporter-destination="$RESULTS/$base.times" "$@"
}
verdict() { node "$here/summarize-results.mjs" "$RESULTS" --suite "$name"; }
tests "$name" "$concurrency" "$@" | tee "$log"
status=${PIPESTATUS[0]}
echo "first $status" >> "$runner"
echo "== $name: the slowest files (s)"; head -5 "$RESULTS/$name.times" 2>/dev/null
if ((status == 0)) || [ -n "${MIVO_NO_SECOND_RUN:-}" ]; then verdict; exit; fi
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
  verdict; exit
fi
guarded=() timing=()
for f in "${again[@]}"; do
  if grep -q '^// data-safety:' "$f"; then guarded+=("$f")
  elif printf '%s\n' "${hung[@]}" | grep -qxF -- "$f"; then :
  else timing+=("$f"); fi
done
((${#guarded[@]})) && echo "== $name: not run again (data-safety, one failure fails the run): ${guarded[*]}"
((${#hung[@]})) && echo "== $name: not run again (a test ran past its time-out, or the file was stopped for a hang): ${hung[*]}"
if ((${#timing[@]})); then
  printf '%s\n' "${timing[@]}" > "$RESULTS/$name.retry-files"
  echo "== $name: running again the files with a failing test: ${timing[*]}"
  tests "$name.retry" 1 "${timing[@]}"
  echo "retry $?" >> "$runner"
fi
verdict
