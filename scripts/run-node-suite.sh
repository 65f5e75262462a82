#!/usr/bin/env bash
# run-node-suite.sh NAME CONCURRENCY FILE...: runs node --test files with the
# spec reporter on stdout and JUnit into $RESULTS/NAME.xml. Files with a failing
# test run once more into NAME.retry.xml; summarize-results.mjs counts a test
# that passes there as flaky, not failed, and names it.
set -uo pipefail
# A test that hangs fails after its time-out, and a file whose tests are done ends even when
# a child it started (a driver, a browser) is still alive. The time-out also bounds each file
# as a whole, and a file of several windows takes far longer on a loaded machine: 30 minutes.
here=$(cd "$(dirname "$0")" && pwd)
guards=(--test-timeout=1800000 --import "$here/test-exit.mjs")
# Three reporters add more listeners to the test stream than node's warning expects.
guards+=(--disable-warning=MaxListenersExceededWarning)
name=$1 concurrency=$2; shift 2
log=$(mktemp /tmp/mivo-suite-XXXXXX.log)
trap 'rm -f "$log"' EXIT
node --test "${guards[@]}" --test-concurrency="$concurrency" --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=junit --test-reporter-destination="$RESULTS/$name.xml" \
  --test-reporter="$here/file-times.mjs" --test-reporter-destination="$RESULTS/$name.times" "$@" | tee "$log"
status=${PIPESTATUS[0]}
echo "== $name: the slowest files (s)"; head -5 "$RESULTS/$name.times" 2>/dev/null
((status == 0)) && exit 0
# The readable reporter names each failing test as "test at FILE:LINE:COL".
mapfile -t again < <(sed -n 's/^test at \(.*\.test\.mjs\):[0-9]*:[0-9]*$/\1/p' "$log" | sort -u)
if ((${#again[@]} == 0)); then
  echo "== $name: no failing file named; not run again"
  exit "$status"
fi
guarded=() timing=()
for f in "${again[@]}"; do
  if grep -q '^// data-safety:' "$f"; then guarded+=("$f"); else timing+=("$f"); fi
done
((${#guarded[@]})) && echo "== $name: not run again (data-safety, one failure fails the run): ${guarded[*]}"
if ((${#timing[@]} == 0)); then
  exit "$status"
fi
again=("${timing[@]}")
printf '%s\n' "${again[@]}" > "$RESULTS/$name.retry-files"
echo "== $name: running again the files with a failing test: ${again[*]}"
node --test "${guards[@]}" --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=junit --test-reporter-destination="$RESULTS/$name.retry.xml" "${again[@]}"
retry=$?
# A data-safety failure stands whatever the second run of the other files gives.
((${#guarded[@]})) && exit "$status"
exit "$retry"
