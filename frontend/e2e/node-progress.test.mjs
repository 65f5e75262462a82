// The progress overlay on the canvas: honest percent, seconds counted from the task's
// creation across a reload, and the failed card's fallback text.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { openCanvas, node } from './support/canvas.mjs';

test('running, stuck-at-100 and failed nodes show their cards; the waited seconds survive a reload', { timeout: E2E_TIMEOUT_MS }, async () => {
  const created = Date.now() - 65_000;
  const project = {
    nodes: [
      node('img', -300, 0, { type: 'image', generationStatus: 'pending', mediaTask: { kind: 'image', phase: 'pending', operationId: 'mivo-media-a', requestModel: 'gpt-image-2', createdAt: created, updatedAt: created } }),
      node('vid', 100, 0, { type: 'video', generationStatus: 'processing', mediaTask: { kind: 'video', phase: 'processing', operationId: 'mivo-media-b', taskId: 't-1', requestModel: 'seedance-2.0', createdAt: created, updatedAt: created, providerProgressPercent: 100 } }),
      node('aud', 500, 0, { type: 'audio', generationStatus: 'failed' }),
      node('cube', 100, 300, { type: '3d', generationStatus: 'pending' }),
    ],
    edges: [],
  };
  // The tasks' lookups never answer here, so both stay in flight for the cards.
  const holdLookup = () => {
    const f = window.fetch.bind(window);
    const held = ['/api/ai/images/requests/mivo-media-a', '/api/ai/videos/t-1'];
    window.fetch = (input, init) => (held.some((p) => String(input?.url ?? input).includes(p)) ? new Promise(() => {}) : f(input, init));
  };
  const app = await openCanvas({ project, initScripts: [holdLookup] });
  try {
    const { page } = app;
    const card = (id) => page.locator(`[data-testid="canvas-node"][data-node-id="${id}"] [data-testid="generation-progress-overlay"]`);
    await card('img').waitFor();
    assert.equal(await card('img').getAttribute('data-stage'), 'submitting');
    const seconds = async () => Number((await card('img').getByTestId('generation-progress-figure').textContent()).replace('s', ''));
    const first = await seconds();
    // Counted from the task's creation, not from this page's start (which may take a while here).
    assert.ok(first >= 65 && first < 600, String(first));
    assert.equal(await card('img').getByTestId('generation-progress-title').textContent(), '图片生成中');

    assert.equal(await card('vid').getByTestId('generation-progress-figure').textContent(), '99%');
    assert.match(await card('vid').textContent(), /上游生成视频/);
    assert.match(await card('aud').textContent(), /生成失败请检查提示词、点数或网络后重试。/);
    assert.equal(await card('cube').count(), 0);
    // The card lets presses through to the node.
    assert.equal(await card('img').evaluate((el) => getComputedStyle(el).pointerEvents), 'none');

    await page.reload();
    await card('img').waitFor();
    const after = await seconds();
    assert.ok(after >= first, `${after} after ${first}`);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
