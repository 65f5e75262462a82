// The time-out of every end-to-end test that names no shorter one: a hang fails that test,
// named, within minutes, and its file goes on with the next. About three times the slowest test
// on a loaded 2-core machine; each stage limit of scripts/run-tests.sh leaves room for one such
// hang beside a green run of the stage.
export const E2E_TIMEOUT_MS = 4 * 60_000;
