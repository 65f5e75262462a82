// The node test page in Chromium: one page server and browser per test file, a fresh
// context for every view opened.
import { after, before } from 'node:test';
import { launchBrowser, serveDist } from './browser.mjs';
import { buildNodeHarness, HARNESS_PATH } from '../node-harness/build.mjs';

/** The arguments of every call of `name` the page recorded. */
export const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n).map((c) => c.args), name);

/** Registers the file's setup; answers `open(view, props, { viewport, prepare })`, where
 * `prepare(context)` runs before the page opens (to answer requests, say). */
export function useHarnessPage() {
  let server;
  let browser;
  before(async () => {
    [server, browser] = await Promise.all([buildNodeHarness().then((d) => serveDist(d)), launchBrowser()]);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return async function open(view, props = {}, { viewport = { width: 1100, height: 700 }, prepare = null } = {}) {
    const context = await browser.newContext({ viewport });
    await prepare?.(context);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(`${server.url}${HARNESS_PATH}?view=${view}&props=${encodeURIComponent(JSON.stringify(props))}`);
    return { page, context, errors, close: () => context.close() };
  };
}
