#!/usr/bin/env bash
# Installs everything, builds from nothing, and runs every test suite:
# native (ctest), frontend units (vitest), browser end-to-end (node --test +
# headless Chromium) and desktop end-to-end (the real binary under Xvfb).
# Ends with one "N passed, N failed" line summed over all suites.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

RESULTS=$ROOT/build/test-results
export RESULTS
rm -rf "$RESULTS"; mkdir -p "$RESULTS"
status=0

# Every step has a time limit in seconds, so a hang fails its stage, not the whole run, and the
# run still ends with its closing line. The limits are for hangs, with room for a 2-core machine
# or one loaded by other work; together they stay below CI's 90 minutes on 2 cores, where the
# stages run one after another. A stage that ran past its limit, or a build that failed, is
# named in RESULTS (NAME.stage) and counted as a failure in the closing line.
limit() {
  local name=$1 secs=$2; shift 2
  local started=$SECONDS
  timeout -k 30 "$secs" "$@"; local rc=$?
  if ((rc == 124 || rc == 137)); then
    echo "== stopped: the stage ran past its limit of $secs s"
    echo "ran past its limit of $secs s" > "$RESULTS/$name.stage"
  fi
  echo "== the stage took $((SECONDS - started)) s (limit $secs s)"
  return $rc
}
# Without a build there is nothing to test: the run ends here, with its closing line.
built() {
  local name=$1; shift
  limit "$name" "$@" && return 0
  [ -f "$RESULTS/$name.stage" ] || echo "failed" > "$RESULTS/$name.stage"
  node scripts/summarize-results.mjs "$RESULTS"
  exit 1
}
# Seconds. The slowest green stages seen, on 2 cores and on 8 at a load of 20-70 (s): install 22
# (packages present), build 444, native 20, imports 1, tsc 29, lint 22, unit 385, service 206,
# browser 753, desktop beside 728, desktop alone 791. A run with one test that hangs in the
# browser and one in the desktop stage took: browser 881, desktop beside 584. Each limit leaves
# a quarter or more above the slowest green stage, room for one test past its time-out (4 minutes
# for an end-to-end or service test, frontend/e2e/support/testTimeout.mjs) where it fits, and
# together they come to 5,130 s (85.5 minutes), below CI's 90 on 2 cores.
LIMIT_INSTALL=240 LIMIT_BUILD=600 LIMIT_NATIVE=90 LIMIT_IMPORTS=30 LIMIT_TSC=90 LIMIT_LINT=90
LIMIT_UNIT=540 LIMIT_SERVICE=430 LIMIT_BROWSER=1020 LIMIT_DESKTOP=1000 LIMIT_DESKTOP_ALONE=1000
# A node --test file as a whole (a hook that hangs, a file that never ends): the slowest file
# took about 290 s.
export MIVO_FILE_TIMEOUT_MS=600000
echo "== install (Debian and npm packages)"
built install "$LIMIT_INSTALL" bash scripts/install-deps.sh
echo "== build"
built build "$LIMIT_BUILD" bash scripts/build.sh

sandbox() { local name=$1 secs=$2; shift 2; limit "$name" "$secs" bash "$ROOT/scripts/sandbox.sh" "$@"; }
# Each sandboxed suite (its own network namespace) gets its own account service on 8787.
withservice() { local name=$1 secs=$2; shift 2; sandbox "$name" "$secs" bash "$ROOT/scripts/with-account-service.sh" "$@"; }

echo "== native tests (ctest)"
sandbox native "$LIMIT_NATIVE" ctest --test-dir build --output-on-failure --timeout 60 -j"$(nproc)" \
  --output-junit "$RESULTS/ctest.xml" || status=1

echo "== frontend import direction"
limit imports "$LIMIT_IMPORTS" node scripts/check-imports.mjs || status=1

echo "== frontend type check (tsc)"
(cd frontend && limit tsc "$LIMIT_TSC" npx tsc --noEmit -p .) || status=1

echo "== frontend lint (eslint)"
limit lint "$LIMIT_LINT" bash scripts/lint-frontend.sh || status=1

# The unit, service, browser and side-by-side desktop stages guard no saved data and time no
# real input, so they run beside each other: one lane for every 4 cores (one after another on
# a small machine, or where each cannot have its own network and account service). Each
# stage's output is printed whole when it ends, with its time.
lanes=$(($(nproc) / 4)); ((lanes < 1)) && lanes=1
unshare -n true 2>/dev/null || lanes=1
unit_stage() {
  echo "== frontend unit tests (vitest)"
  (cd frontend && withservice unit "$LIMIT_UNIT" npx vitest run --reporter=default --reporter=junit \
    --outputFile.junit="$RESULTS/vitest.xml")
}
shopt -s nullglob
service_tests=(tests/account/*.test.mjs)
service_stage() {
  echo "== account service tests (node --test against the binary)"
  sandbox service "$LIMIT_SERVICE" node --test --test-timeout="$MIVO_FILE_TIMEOUT_MS" --import "$ROOT/scripts/test-exit.mjs" --test-concurrency=4 --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$RESULTS/account-service.xml" "${service_tests[@]}"
}
e2e=(frontend/e2e/*.test.mjs)
browser_stage() {
  echo "== browser end-to-end tests (node --test, headless Chromium)"
  withservice browser "$LIMIT_BROWSER" bash scripts/run-node-suite.sh e2e 4 "${e2e[@]}"
}
# Desktop files run two at a time, each on an X display of its own, largest first (the
# longest usually). A file that guards saved data or billing ("// data-safety:") or times
# real input ("// runs alone:") runs afterwards, one at a time, with nothing beside it.
beside=() alone=()
while IFS= read -r f; do
  if grep -qE '^// (data-safety|runs alone):' "$f"; then alone+=("$f"); else beside+=("$f"); fi
done < <(ls -S tests/desktop/*.test.mjs 2>/dev/null)
beside_stage() {
  echo "== desktop end-to-end tests (node --test, the real binary under Xvfb), two files at a time"
  (export MIVO_OWN_DISPLAY=1; withservice desktop "$LIMIT_DESKTOP" bash scripts/run-side-by-side.sh desktop 2 "${beside[@]}")
}
# Longest first, so the lanes end close together.
stages=()
((${#e2e[@]})) && stages+=(browser_stage)
((${#beside[@]})) && stages+=(beside_stage)
stages+=(unit_stage)
((${#service_tests[@]})) && stages+=(service_stage)
lane_logs=$(mktemp -d /tmp/mivo-lanes-XXXXXX)
if ((lanes == 1)); then
  for st in "${stages[@]}"; do $st || status=1; done
else
  echo "== ${#stages[@]} stages, $lanes at a time: ${stages[*]}"
  lanes_started=$SECONDS running=0
  for st in "${stages[@]}"; do
    if ((running >= lanes)); then wait -n; running=$((running - 1)); fi
    ( $st > "$lane_logs/$st.log" 2>&1; rc=$?; echo "$rc" > "$lane_logs/$st.rc"
      flock "$lane_logs/print" cat "$lane_logs/$st.log"; exit "$rc" ) &
    running=$((running + 1))
  done
  wait
  for st in "${stages[@]}"; do
    [ "$(cat "$lane_logs/$st.rc" 2>/dev/null)" = 0 ] || status=1
  done
  echo "== the stages beside each other took $((SECONDS - lanes_started)) s"
fi
rm -rf "$lane_logs"
if ((${#alone[@]})); then
  echo "== desktop end-to-end tests that run alone, one file at a time"
  withservice desktop-alone "$LIMIT_DESKTOP_ALONE" bash scripts/run-node-suite.sh desktop-alone 1 "${alone[@]}" || status=1
fi

node scripts/summarize-results.mjs "$RESULTS" || status=1
exit $status
