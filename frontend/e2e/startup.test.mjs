import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { openApp } from './support/browser.mjs';

test('the built page loads in Chromium with its title and language', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openApp();
  try {
    // The workspace titles the page with the version label once it mounts.
    await app.page.waitForFunction(() => document.title.startsWith('Mivo '));
    assert.equal(await app.page.getAttribute('html', 'lang'), 'zh-CN');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a lazily loaded view is announced through its dependency list: one new module preload, its own file', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openApp();
  const { page } = app;
  try {
    await page.getByTestId('canvas-shortcuts').waitFor();
    const preloads = () => page.$$eval('link[rel="modulepreload"]', (els) => els.map((l) => l.getAttribute('href')));
    const before = await preloads();
    await page.getByTestId('canvas-shortcuts').click();
    await page.waitForFunction(() => [...document.querySelectorAll('link[rel="modulepreload"]')].some((l) => /\/assets\/ShortcutModal-[\w-]+\.js$/.test(l.getAttribute('href'))));
    const added = (await preloads()).filter((h) => !before.includes(h));
    assert.equal(added.length, 1, JSON.stringify(added));
    assert.match(added[0], /^\/assets\/ShortcutModal-[\w-]+\.js$/);
    assert.equal(new Set(await preloads()).size, (await preloads()).length);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
