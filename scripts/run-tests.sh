#!/usr/bin/env bash
# Installs everything, builds from nothing, and runs every test suite:
# native (ctest), frontend units (vitest), browser end-to-end (node --test +
# headless Chromium) and desktop end-to-end (the real binary under Xvfb).
# Ends with one "N passed, N failed" line summed over all suites.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/install-deps.sh || exit 1
bash scripts/build.sh || exit 1

RESULTS=$ROOT/build/test-results
export RESULTS
rm -rf "$RESULTS"; mkdir -p "$RESULTS"
status=0

# Tests get a private home, keyring and runtime folder; nothing touches the user's own.
TEST_HOME=$(mktemp -d /tmp/mivo-test-XXXXXX)
export HOME=$TEST_HOME/home XDG_DATA_HOME=$TEST_HOME/data XDG_RUNTIME_DIR=$TEST_HOME/run \
  XDG_CONFIG_HOME=$TEST_HOME/config XDG_CACHE_HOME=$TEST_HOME/cache
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GST_PLUGIN_FEATURE_RANK=fakeaudiosink:MAX MIVO_ROOT=$ROOT
trap 'rm -rf "$TEST_HOME"' EXIT

# Every stage has a time limit in seconds, so a hang fails its stage, not the whole run. The
# limits are for hangs, with room for a 2-core machine or one loaded by other work.
limit() {
  local secs=$1; shift
  local started=$SECONDS
  timeout -k 60 "$secs" "$@"; local rc=$?
  ((rc == 124 || rc == 137)) && echo "== stopped: the stage ran past its limit of $secs s"
  echo "== the stage took $((SECONDS - started)) s (limit $secs s)"
  return $rc
}
sandbox() { local secs=$1; shift; limit "$secs" bash "$ROOT/scripts/sandbox.sh" "$@"; }
# Each sandboxed suite (its own network namespace) gets its own account service on 8787.
withservice() { local secs=$1; shift; sandbox "$secs" bash "$ROOT/scripts/with-account-service.sh" "$@"; }

echo "== native tests (ctest)"
sandbox 1800 ctest --test-dir build --output-on-failure --timeout 300 -j"$(nproc)" \
  --output-junit "$RESULTS/ctest.xml" || status=1

echo "== frontend import direction"
node scripts/check-imports.mjs || status=1

echo "== frontend type check (tsc)"
(cd frontend && npx tsc --noEmit -p .) || status=1

echo "== frontend lint (eslint)"
limit 1800 bash scripts/lint-frontend.sh || status=1

# The unit, service, browser and side-by-side desktop stages guard no saved data and time no
# real input, so they run beside each other: one lane for every 4 cores (one after another on
# a small machine, or where each cannot have its own network and account service). Each
# stage's output is printed whole when it ends, with its time.
lanes=$(($(nproc) / 4)); ((lanes < 1)) && lanes=1
unshare -n true 2>/dev/null || lanes=1
unit_stage() {
  echo "== frontend unit tests (vitest)"
  (cd frontend && withservice 3600 npx vitest run --reporter=default --reporter=junit \
    --outputFile.junit="$RESULTS/vitest.xml")
}
shopt -s nullglob
service_tests=(tests/account/*.test.mjs)
service_stage() {
  echo "== account service tests (node --test against the binary)"
  sandbox 1800 node --test --test-timeout=1800000 --import "$ROOT/scripts/test-exit.mjs" --test-concurrency=4 --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$RESULTS/account-service.xml" "${service_tests[@]}"
}
e2e=(frontend/e2e/*.test.mjs)
browser_stage() {
  echo "== browser end-to-end tests (node --test, headless Chromium)"
  withservice 3600 bash scripts/run-node-suite.sh e2e 4 "${e2e[@]}"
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
  (export MIVO_OWN_DISPLAY=1; withservice 5400 bash scripts/run-side-by-side.sh desktop 2 "${beside[@]}")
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
  withservice 3600 bash scripts/run-node-suite.sh desktop-alone 1 "${alone[@]}" || status=1
fi

node scripts/summarize-results.mjs "$RESULTS" || status=1
exit $status
