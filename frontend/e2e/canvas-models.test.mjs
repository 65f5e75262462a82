import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser, serveDist } from './support/browser.mjs';
import { accountService } from './support/accountService.mjs';

// The built (production) page against the local account service on 8787.
async function openWithService(server, browser, service, { token } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const requests = [];
  context.on('request', (req) => {
    const url = new URL(req.url());
    if (url.origin !== service.origin) return;
    requests.push({ path: url.pathname, auth: req.headers().authorization ?? '', method: req.method() });
  });
  if (token) await context.addInitScript((t) => localStorage.setItem('mivo_ai_studio_cloud_token', t), token);
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.title.startsWith('Mivo '));
  return { page, requests, done: () => context.close() };
}

test('the production build reads the model directory once and never asks for a development session', { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const { token } = await service.register();
  const server = await serveDist();
  const browser = await launchBrowser({ signedIn: false });
  try {
    for (const t of [undefined, token]) {
      const app = await openWithService(server, browser, service, { token: t });
      try {
        if (!t) {
          // Signed out: the sign-in card, no workspace, and no session without sign-in.
          await app.page.getByTestId('sign-in-card').waitFor();
          await new Promise((r) => setTimeout(r, 500));
          assert.deepEqual(app.requests.filter((r) => r.path === '/api/ai/models' || r.path === '/api/auth/dev-session'), []);
          continue;
        }
        const deadline = Date.now() + 5000;
        while (!app.requests.some((r) => r.path === '/api/ai/models' && r.method === 'GET') && Date.now() < deadline)
          await new Promise((r) => setTimeout(r, 50));
        // Other views may read the signed-in user; only these two paths matter here.
        const seen = app.requests.filter((r) => r.method === 'GET' && (r.path === '/api/ai/models' || r.path === '/api/auth/dev-session'));
        assert.deepEqual(seen.map((r) => r.path), ['/api/ai/models']);
        assert.equal(seen[0].auth, `Bearer ${t}`);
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
