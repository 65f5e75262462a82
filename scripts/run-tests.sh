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

# No step has a limit of wall-clock time: each is stopped when it makes no progress for a span
# of its own (scripts/progress-limit.mjs), however slow the machine, so a hang fails its stage,
# not the whole run, and the run goes on. One deadline holds for the whole run: at
# MIVO_RUN_BUDGET_S seconds (85 minutes, below CI's 90) whatever runs is stopped and no further
# stage starts, so the closing line always comes. Each stage's exit status is kept in RESULTS
# (NAME.exit; NAME.stage for one stopped or not run), and the closing line is the run's verdict:
# a stage that failed is counted there (by its failed tests, or as one failure when none shows),
# and the run exits as it says (scripts/summarize-results.mjs); what a stopped node suite had
# done is counted from its record (scripts/test-exit.mjs).
export MIVO_DEADLINE=$(( $(date +%s%3N) + ${MIVO_RUN_BUDGET_S:-5100} * 1000 ))
# limit NAME QUIET WHAT LINES CMD...: CMD, stopped after QUIET s in which no WHAT ended: a line
# of its output matching LINES (a regular expression), or, for node --test, a test's end.
limit() {
  local name=$1 quiet=$2 what=$3 lines=$4; shift 4
  node "$ROOT/scripts/progress-limit.mjs" --name "$name" --quiet "$quiet" --what "$what" ${lines:+--lines "$lines"} -- "$@"
}
# Without a build there is nothing to test: the run ends here, with its closing line.
built() {
  local name=$1; shift
  limit "$name" "$@" && return 0
  node scripts/summarize-results.mjs "$RESULTS"
  exit 1
}
# The spans without progress (s), each a hang's and not a slow machine's. The longest seen in a
# green run on 8 cores with 24 CPU hogs pinned beside it (a load of 45-95): the install 22 (it
# printed nothing), a build step 19, a native test 1, tsc 26 and lint 21 (one step each), a unit
# test file 14, a node test 28 (browser), 57 (desktop beside; 100 before the popup table was a
# test per window size), 35 (service) and 50 (desktop alone). A native test has a time-out of
# 60 s (ctest), a unit test 120 s (vite.config.ts), an end-to-end or service test 4 minutes
# (frontend/e2e/support/testTimeout.mjs): a test that hangs fails by its own time-out and its
# stage goes on. A node file in which no test ends for MIVO_QUIET_S (a hook that hangs, a file
# that never ends) is stopped by itself (scripts/test-exit.mjs) and its suite goes on; the
# stage's own span is longer, for a hang of the runner itself.
QUIET_INSTALL=300 QUIET_BUILD=480 QUIET_NATIVE=300 QUIET_ONCE=300 QUIET_UNIT=300 QUIET_NODE=480
export MIVO_QUIET_S=360
echo "== install (Debian and npm packages)"
# Each line it prints is a step. A machine without Node yet gets it here, before anything can watch.
if command -v node >/dev/null; then
  built install "$QUIET_INSTALL" "step of the install" '.' bash scripts/install-deps.sh
else
  bash scripts/install-deps.sh || { echo "== install: failed"; exit 1; }
fi
echo "== build"
built build "$QUIET_BUILD" "build step" '^\[[0-9]+/[0-9]+\] ' bash scripts/build.sh

# sandbox NAME QUIET WHAT LINES CMD...
sandbox() { local name=$1 quiet=$2 what=$3 lines=$4; shift 4; limit "$name" "$quiet" "$what" "$lines" bash "$ROOT/scripts/sandbox.sh" "$@"; }
# Each sandboxed suite (its own network namespace) gets its own account service on 8787.
withservice() { local name=$1 quiet=$2 what=$3 lines=$4; shift 4; sandbox "$name" "$quiet" "$what" "$lines" bash "$ROOT/scripts/with-account-service.sh" "$@"; }

echo "== native tests (ctest)"
sandbox native "$QUIET_NATIVE" "native test" 'Test +#[0-9]+: ' ctest --test-dir build --output-on-failure --timeout 60 -j"$(nproc)" \
  --output-junit "$RESULTS/native.xml"

echo "== frontend import direction"
limit imports "$QUIET_ONCE" "import check" '' node scripts/check-imports.mjs

echo "== frontend type check (tsc)"
(cd frontend && limit tsc "$QUIET_ONCE" "type check" '' npx tsc --noEmit -p .)

echo "== frontend lint (eslint)"
limit lint "$QUIET_ONCE" "lint" '' bash scripts/lint-frontend.sh

shopt -s nullglob
script_tests=(tests/scripts/*.test.mjs)
if ((${#script_tests[@]})); then
  echo "== test scripts (node --test: the results of fake suites run through these scripts)"
  MIVO_NO_SECOND_RUN=1 limit scripts "$QUIET_NODE" "scripts test" '' bash scripts/run-node-suite.sh scripts 4 "${script_tests[@]}"
fi

# The unit, service, browser and side-by-side desktop stages guard no saved data and time no
# real input, so they run beside each other: one lane for every 4 cores (one after another on
# a small machine, or where each cannot have its own network and account service). Each
# stage's output is printed whole when it ends, with its time.
lanes=$(($(nproc) / 4)); ((lanes < 1)) && lanes=1
unshare -n true 2>/dev/null || lanes=1
unit_stage() {
  echo "== frontend unit tests (vitest)"
  # vitest names each test file as it is done: "✓ file (N tests) 12ms", "❯ file (N tests | 1 failed)".
  (cd frontend && withservice unit "$QUIET_UNIT" "unit test file" '^ *[✓❯×↓] ' npx vitest run --reporter=default --reporter=junit \
    --outputFile.junit="$RESULTS/unit.xml")
}
service_tests=(tests/account/*.test.mjs)
service_stage() {
  echo "== account service tests (node --test against the binary)"
  # No second run: these check the binary, not timing.
  MIVO_NO_SECOND_RUN=1 sandbox service "$QUIET_NODE" "service test" '' bash scripts/run-node-suite.sh service 4 "${service_tests[@]}"
}
e2e=(frontend/e2e/*.test.mjs)
browser_stage() {
  echo "== browser end-to-end tests (node --test, headless Chromium)"
  withservice browser "$QUIET_NODE" "browser test" '' bash scripts/run-node-suite.sh e2e 4 "${e2e[@]}"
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
  (export MIVO_OWN_DISPLAY=1; withservice desktop "$QUIET_NODE" "desktop test" '' bash scripts/run-side-by-side.sh desktop 2 "${beside[@]}")
}
# Longest first, so the lanes end close together.
stages=()
((${#e2e[@]})) && stages+=(browser_stage)
((${#beside[@]})) && stages+=(beside_stage)
stages+=(unit_stage)
((${#service_tests[@]})) && stages+=(service_stage)
lane_logs=$(mktemp -d /tmp/mivo-lanes-XXXXXX)
if ((lanes == 1)); then
  for st in "${stages[@]}"; do $st; done
else
  echo "== ${#stages[@]} stages, $lanes at a time: ${stages[*]}"
  lanes_started=$SECONDS running=0
  for st in "${stages[@]}"; do
    if ((running >= lanes)); then wait -n; running=$((running - 1)); fi
    ( $st > "$lane_logs/$st.log" 2>&1
      flock "$lane_logs/print" cat "$lane_logs/$st.log" ) &
    running=$((running + 1))
  done
  wait
  echo "== the stages beside each other took $((SECONDS - lanes_started)) s"
fi
rm -rf "$lane_logs"
if ((${#alone[@]})); then
  echo "== desktop end-to-end tests that run alone, one file at a time"
  withservice desktop-alone "$QUIET_NODE" "desktop test" '' bash scripts/run-node-suite.sh desktop-alone 1 "${alone[@]}"
fi

# The run exits as its closing line says: every stage that failed is counted there.
node scripts/summarize-results.mjs "$RESULTS"
