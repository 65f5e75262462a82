import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser, serveDist } from './support/browser.mjs';
import { installStandinBridge } from './support/standin-bridge.mjs';

const logsOf = (page) => page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('app_logs')) ?? '[]'));

async function withPage(fn, { desktop = false, initScripts = [] } = {}) {
  const server = await serveDist();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext();
    const bridge = desktop ? await installStandinBridge(context) : null;
    for (const s of initScripts) await context.addInitScript(s);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await fn({ page, url: server.url, bridge, errors });
  } finally {
    await browser.close();
    await server.close();
  }
}

test('boots to the workspace in the browser build and mirrors the console into the app log', { timeout: E2E_TIMEOUT_MS }, async () => {
  await withPage(async ({ page, url, errors }) => {
    await page.goto(url);
    await page.getByTestId('canvas-stage').waitFor();
    await page.evaluate(() => console.warn('e2e warning', { n: 1 }));
    const logs = await logsOf(page);
    assert.ok(logs.some((e) => e.category === 'console' && e.level === 'warn' && e.message.startsWith('e2e warning')));
    assert.equal(await page.evaluate(() => localStorage.getItem('mivo_ai_studio_legacy_migrated_v1')), '1');
    assert.deepEqual(errors, []);
  });
});

test('boots with the desktop bridge present', { timeout: E2E_TIMEOUT_MS }, async () => {
  await withPage(async ({ page, url, errors }) => {
    await page.goto(url);
    await page.getByTestId('canvas-stage').waitFor();
    assert.equal(await page.evaluate(() => !!window.__MIVO_BRIDGE__), true);
    assert.deepEqual(errors, []);
  }, { desktop: true });
});

test('?test-reset=1 on a loopback host clears the app storage and reloads', { timeout: E2E_TIMEOUT_MS }, async () => {
  await withPage(async ({ page, url }) => {
    await page.goto(url);
    await page.evaluate(() => {
      localStorage.setItem('mivo_ai_studio_e2e_marker', '1');
      localStorage.setItem('mivo_ai_studio_projects', '[{"id":"seed","name":"seed"}]');
      localStorage.setItem('sorvek_assets', '[]');
      localStorage.setItem('globalApiEndpoint', 'x');
      localStorage.setItem('globalApiKey', 'kept');
      localStorage.setItem('mivoai.desktop-model-relays.v1', 'kept');
      sessionStorage.setItem('mivo_ai_studio_x', '1');
    });
    await page.goto(`${url}/?test-reset=1`);
    await page.waitForURL(/v=clean-\d+/);
    await page.getByTestId('canvas-stage').waitFor();
    assert.ok(!page.url().includes('test-reset'));
    const left = await page.evaluate(() => ({
      marker: localStorage.getItem('mivo_ai_studio_e2e_marker'),
      seededList: localStorage.getItem('mivo_ai_studio_projects')?.includes('"seed"') ?? false,
      legacy: localStorage.getItem('sorvek_assets'),
      endpoint: localStorage.getItem('globalApiEndpoint'),
      key: localStorage.getItem('globalApiKey'),
      relays: localStorage.getItem('mivoai.desktop-model-relays.v1'),
      session: sessionStorage.getItem('mivo_ai_studio_x'),
    }));
    // the workspace may write its own keys again after the reload; the seeded ones are gone
    assert.deepEqual(left, { marker: null, seededList: false, legacy: null, endpoint: null, key: 'kept', relays: 'kept', session: null });
  });
});

// Rewrites the served chunk that renders the workspace (a lazy chunk of its own, wherever the
// build puts it) so that its root element throws while it renders: the test id prop is evaluated
// inside the workspace's render.
const workspaceToken = '"data-testid":"canvas-app"';

test('a render failure shows the full-screen error with a reload button', { timeout: E2E_TIMEOUT_MS }, async () => {
  await withPage(async ({ page, url }) => {
    const rewritten = [];
    await page.route(/\/assets\/[^/]+\.js$/, async (route) => {
      const response = await route.fetch();
      const body = await response.text();
      if (!body.includes(workspaceToken)) return route.fulfill({ response, body });
      rewritten.push(new URL(route.request().url()).pathname);
      await route.fulfill({ response, body: body.replace(workspaceToken, '"data-testid":(()=>{throw new Error("e2e render failure")})()') });
    });
    await page.goto(url);
    await page.locator('[data-testid="fatal-error"], [data-testid="canvas-stage"]').first().waitFor();
    assert.equal(rewritten.length, 1, `one served chunk holds ${workspaceToken}: ${rewritten.join(', ') || 'none'}`);
    await page.getByText('应用遇到运行错误').waitFor();
    assert.equal(await page.locator('[data-testid="fatal-error"] pre').textContent(), 'e2e render failure');
    assert.equal(await page.getByRole('button', { name: '重新加载' }).count(), 1);
    const logs = await logsOf(page);
    assert.ok(logs.some((e) => e.category === 'console' && e.message.startsWith('Root render failed:')));
  });
});
