// The time-out of an end-to-end test that names none of its own: a hang fails that test,
// named, within minutes, and its file goes on with the next. It leaves room for a 2-core or
// loaded machine; a test that needs longer gives its own.
export const E2E_TIMEOUT_MS = 5 * 60_000;
