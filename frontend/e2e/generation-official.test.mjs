// The official route directory, quotes and trusted assets in Chromium against the
// local account service.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser } from './support/browser.mjs';
import { accountService } from './support/accountService.mjs';
import { startGenerationHarness } from './fixtures/generation-harness/server.mjs';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
let service;
let harness;
let browser;
let context;
let page;

before(async () => {
  service = await accountService();
  harness = await startGenerationHarness();
  browser = await launchBrowser();
  const user = await service.register();
  context = await browser.newContext();
  page = await context.newPage();
  await page.goto(harness.url);
  await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
  await page.evaluate((t) => window.generation.setAccountToken(t), user.token);
});
after(async () => {
  await context?.close();
  await browser?.close();
  await harness?.close();
  // Stops only an instance this file started; the shared one of a test run stays.
  await service?.stop();
});

const run = (fn, arg) => page.evaluate(fn, arg);
const failure = (fn, arg) => page.evaluate(async ([source, a]) => {
  try {
    await (0, eval)(source)(a);
    return null;
  } catch (e) {
    return { message: e.message, status: e.status, name: e.name };
  }
}, [fn.toString(), arg]);

describe('route directory', () => {
  test('lists the routes with the route in force, pins one per kind, quotes a request', { timeout: E2E_TIMEOUT_MS }, async () => {
    const answer = await run(async () => {
      const g = window.generation;
      const routes = await g.fetchModelRoutes('seedance-2.0', 'video');
      return { ids: routes.routes.map((r) => r.id), listed: g.listedRoutes(routes.routes).length, selected: g.selectedRoute(routes)?.id, caps: routes.routes[0].capabilities };
    });
    assert.deepEqual(answer.ids, ['mivo-primary', 'mivo-backup', 'mivo-reserve']);
    assert.equal(answer.listed, 2);
    assert.equal(answer.selected, 'mivo-primary');
    assert.equal(answer.caps.assetCertification, true);
    assert.deepEqual(answer.caps.generationModerationStrategies, ['default', 'skip']);

    const pinned = await run(async () => {
      const g = window.generation;
      const preference = await g.pinModelRoute({ productModelId: 'seedance-2.0', endpointKind: 'video', routeId: 'mivo-backup' });
      const video = g.selectedRoute(await g.fetchModelRoutes('seedance-2.0', 'video'))?.id;
      const edit = (await g.fetchModelRoutes('seedance-2.0', 'imageEdit')).preference.routeId;
      return { preference, video, edit };
    });
    assert.deepEqual(pinned, { preference: { mode: 'pinned', routeId: 'mivo-backup', source: 'user' }, video: 'mivo-backup', edit: 'mivo-primary' });

    const quote = await run(() => window.generation.fetchGenerationQuote('image', { model: 'gpt-image-2', n: 2, size: '1024x1024' }));
    assert.ok(quote.estimatedPoints > 0);
    const missing = await failure((id) => window.generation.fetchModelRoutes(id, 'video'), 'no such/model');
    assert.equal(missing.status, 404);
  });
});

describe('trusted assets', () => {
  test('waits while the asset is pending and returns it ready on the certifying route', { timeout: E2E_TIMEOUT_MS }, async () => {
    const result = await run((png) => window.generation.uploadTrustedAsset({ source: png, mimeType: 'image/png', fileName: '参考 1.png', model: 'seedance-2.0-fast' }), PNG);
    assert.equal(result.status, 'ready');
    assert.equal(result.routeId, 'mivo-primary');
    assert.equal(result.moderationStrategy, 'default');
    assert.match(result.assetId, /\S/);
  });

  test('is refused on a route without certification', { timeout: E2E_TIMEOUT_MS }, async () => {
    await run(() => window.generation.pinModelRoute({ productModelId: 'seedance-2.0-mini', endpointKind: 'video', routeId: 'mivo-backup' }));
    const refused = await failure(
      (png) => window.generation.uploadTrustedAsset({ source: png, mimeType: 'image/png', fileName: 'a.png', model: 'seedance-2.0-mini' }),
      PNG,
    );
    assert.equal(refused.status, 400);
    assert.match(refused.message, /^上传可信素材/);
  });

  test('uploads edit references and returns their addresses in order', { timeout: E2E_TIMEOUT_MS }, async () => {
    const urls = await run((png) => window.generation.uploadImageReferences('gpt-image-2', [png, png]), PNG);
    assert.equal(urls.length, 2);
    assert.ok(urls.every((u) => u.startsWith('http://localhost:8787/')));
  });
});
