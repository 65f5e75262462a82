// node:test's `test`, with a time-out of its own for every end-to-end test: a hang fails that
// test, named, within minutes, and the file goes on with the next. The time leaves room for a
// 2-core or loaded machine; a test that needs longer gives its own `timeout`.
import { test as nodeTest } from 'node:test';

export const TEST_TIMEOUT_MS = 5 * 60_000;

export function test(name, options, fn) {
  if (typeof options === 'function') return nodeTest(name, { timeout: TEST_TIMEOUT_MS }, options);
  return nodeTest(name, { timeout: TEST_TIMEOUT_MS, ...options }, fn);
}
