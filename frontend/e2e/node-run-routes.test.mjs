// More runs from the prompt bar in the full app, signed in as a new user: a text run with
// an upstream picture goes out as a vision chat; an image run on the user's relay (the
// stand-in bridge, the service's relay personality) estimates and charges nothing and
// sends no points event; an image answer lost after the service recorded it leaves the
// node processing with its task and no error text, and is never submitted again; two
// pictures for one asked for are both kept, numbered, with a toast.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { desktopProject, edge, node, openBar, openServiceCanvas, runTextNode, setRelay, storedProject } from './support/canvas.mjs';
import { pixel } from './support/promptBarPage.mjs';

const imageNode = { id: 'i', type: 'image', x: 0, y: -200, width: 320, height: 180, name: '猫', promptText: 'a cat', generationModelId: 'gpt-image-2' };

// Node `i` as stored at each change of its status, and every points event, in order.
const recordScript = `(() => {
  window.__states = []; window.__charges = [];
  window.addEventListener('mivo:star-charge', (e) => window.__charges.push(e.detail ?? null));
  const set = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    if (String(key).endsWith('_project_data')) {
      try { const n = JSON.parse(value)['1'].nodes.find((x) => x.id === 'i'); if (n && window.__states.at(-1)?.generationStatus !== n.generationStatus) window.__states.push(n); } catch {}
    }
    return set.call(this, key, value);
  };
})()`;

test('a text run with an upstream picture sends it inline with the prompt as a vision chat', { timeout: E2E_TIMEOUT_MS }, async () => {
  const nodes = [{ id: 'p', type: 'image', x: -420, y: -200, width: 320, height: 180, content: pixel }, node('t', 0, -200, { promptText: '描述这张图' })];
  const app = await openServiceCanvas(nodes, [edge('p', 't')]);
  const { page, service } = app;
  try {
    await service.chatReplies(app.subject, ['一个像素']);
    const bodies = await runTextNode(page, 't');
    assert.equal((await storedProject(page)).nodes.find((n) => n.id === 't').content, '一个像素');
    assert.equal(bodies.length, 1);
    const user = bodies[0].messages.at(-1);
    assert.equal(user.role, 'user');
    assert.deepEqual(user.content, [
      { type: 'text', text: '描述这张图' },
      { type: 'image_url', image_url: { url: pixel } },
    ]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('an image run on the relay estimates and charges 0 points and sends no points event', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openServiceCanvas([imageNode], [], { desktop: true, initScripts: [recordScript] });
  const { page, service, bridge } = app;
  const key = `relay-${randomUUID()}`;
  try {
    await service.addRelayKey(key);
    // The relay as the user sets it up: the model's card in the settings drawer.
    await setRelay(page, { category: '图像', modelId: 'gpt-image-2', name: 'GPT Image 2', enable: true, base: service.relayBase('openai'), key });
    await openBar(page, 'i');
    assert.equal(await page.getByTestId('canvas-node-point-estimate').textContent(), '自有');
    await page.getByTestId('canvas-node-generate').click();
    const saved = () => desktopProject(bridge)?.nodes.find((n) => n.id === 'i') ?? null;
    for (let i = 0; i < 300 && saved()?.generationStatus !== 'success'; i++) await page.waitForTimeout(100);
    const done = saved();
    assert.equal(done?.generationStatus, 'success', JSON.stringify(done?.generationError ?? done));
    assert.equal(done.generationEstimatedPoints, 0);
    assert.equal(done.generationActualPoints, 0);
    assert.equal(done.mediaTask.routeMode, 'custom');
    assert.ok(bridge.httpRequests.some((r) => r.url.startsWith(`${service.relayBase('openai')}/v1/images/`)));
    assert.equal((await service.counters(done.generationRequestId)).charges ?? 0, 0);
    await page.waitForTimeout(300);
    assert.deepEqual(await page.evaluate(() => window.__charges), []);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('an image answer lost after the service recorded it leaves the task in flight, never failed; one submission', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openServiceCanvas([imageNode], [], { initScripts: [recordScript] });
  const { page, service } = app;
  try {
    // The request reaches the service, which records and answers it; the page gets a reset connection.
    await page.route('**/api/ai/images/generations', async (route) => {
      try {
        await route.fetch({ timeout: 60_000 });
      } finally {
        await route.abort('connectionreset');
      }
    });
    await openBar(page, 'i');
    await page.getByTestId('canvas-node-generate').click();
    await page.waitForFunction(() => window.__states.some((n) => ['processing', 'failed', 'success'].includes(n.generationStatus)), null, { timeout: 30_000 });
    const states = await page.evaluate(() => window.__states);
    // Processing, or already finished by the task's lookup; never a second submission.
    assert.equal(states[0].generationStatus, 'pending');
    const lost = states.find((n) => n.generationStatus !== 'pending');
    assert.ok(['processing', 'success'].includes(lost.generationStatus), JSON.stringify(lost));
    assert.equal(lost.generationError ?? '', '');
    assert.equal(lost.mediaTask?.operationId, lost.generationRequestId);
    assert.notEqual(lost.mediaTask.phase, 'failed');
    assert.equal(await page.locator('[data-testid="canvas-node"][data-node-id="i"]').getByText(/失败|错误/).count(), 0);
    // Whatever picks the task up afterwards, nothing is submitted again.
    await page.waitForTimeout(3000);
    assert.equal(await page.evaluate(() => window.__states.some((n) => n.generationStatus === 'failed')), false);
    assert.equal((await service.counters(lost.generationRequestId)).submissions, 1);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('two pictures for the one asked for: the first is the content, each gets a numbered history entry and an asset, and a toast says so', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openServiceCanvas([imageNode]);
  const { page } = app;
  try {
    // The service's answer, with its one picture given twice.
    await page.route('**/api/ai/images/generations', async (route) => {
      const answer = await route.fetch({ timeout: 60_000 });
      const body = await answer.json();
      await route.fulfill({ response: answer, json: { ...body, data: [...body.data, ...body.data.map((d) => ({ ...d, url: d.url ? `${d.url}?second` : d.url }))] } });
    });
    await openBar(page, 'i');
    await page.getByTestId('canvas-node-generate').click();
    await page.waitForSelector('[data-testid="toast"] >> text=模型请求生成 1 张，实际返回 2 张。', { timeout: 30_000 });
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes[0].generationStatus === 'success');
    const stored = await storedProject(page);
    const n = stored.nodes[0];
    assert.equal(n.generationCount, 2);
    const images = stored.historyItems.filter((h) => h.type === 'image');
    assert.deepEqual(images.map((h) => h.nodeName).sort(), ['猫 1', '猫 2']);
    assert.ok(images.some((h) => h.content === n.content));
    const assets = await page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('assets')) ?? '[]'));
    assert.deepEqual(assets.filter((a) => a.type === 'image').map((a) => a.name).sort(), ['猫 1', '猫 2']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
