import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './support/browser.mjs';

test('the built page loads in Chromium with its title and language', async () => {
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
