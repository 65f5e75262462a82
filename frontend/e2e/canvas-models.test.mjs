import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, serveDist } from './support/browser.mjs';

// The built (production) page against the account service, answered by route
// interception so nothing leaves the machine.
async function openWithService(server, browser, { token } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const requests = [];
  await context.route(/^https:\/\/cloud\.mivo\.studio\//, (route) => {
    const req = route.request();
    requests.push({ path: new URL(req.url()).pathname, auth: req.headers().authorization ?? '' });
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ data: [{ id: 'gpt-image-2' }] }) });
  });
  if (token) await context.addInitScript((t) => localStorage.setItem('mivo_ai_studio_cloud_token', t), token);
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.title.startsWith('Mivo '));
  return { page, requests, done: () => context.close() };
}

test('the production build reads the model directory once and never asks for a development session', async () => {
  const server = await serveDist();
  const browser = await launchBrowser();
  try {
    for (const token of [undefined, 'tok-1']) {
      const app = await openWithService(server, browser, { token });
      try {
        const deadline = Date.now() + 5000;
        while (!app.requests.some((r) => r.path === '/api/ai/models') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
        // Other views may read the signed-in user; only these two paths matter here.
        const seen = app.requests.filter((r) => r.path === '/api/ai/models' || r.path === '/api/auth/dev-session');
        assert.deepEqual(seen.map((r) => r.path), ['/api/ai/models']);
        assert.equal(seen[0].auth, token ? `Bearer ${token}` : '');
        // A plain browser keeps no relay settings.
        assert.equal(await app.page.evaluate(() => localStorage.getItem('mivoai.desktop-model-relays.v1')), null);
      } finally {
        await app.done();
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
});
