// The time-out of every end-to-end test that names no shorter one: a hang fails that test,
// named, within minutes, and its file goes on with the next. About three times the slowest test
// on a loaded 2-core machine. The spans without progress after which a file (MIVO_QUIET_S,
// scripts/test-exit.mjs) or a stage (scripts/run-tests.sh) is stopped are longer, so that a
// test that hangs is named by its own time-out first.
export const E2E_TIMEOUT_MS = 4 * 60_000;
