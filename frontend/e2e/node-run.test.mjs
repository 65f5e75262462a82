// Running a node from its prompt bar in the full app, signed in as a new user against the
// local account service: a text run with two upstream texts, and an image run whose task
// is on the stored project while the service still holds the request.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { edge, node, openBar, openServiceCanvas, runTextNode, storedProject } from './support/canvas.mjs';

test('a text run sends both upstream texts in one system message and writes the answer', { timeout: E2E_TIMEOUT_MS }, async () => {
  const nodes = [node('a', -400, -120, { content: '第一段' }), node('b', -400, 120, { content: '第二段' }), node('t', 0, 0, { promptText: '合并它们' })];
  const app = await openServiceCanvas(nodes, [edge('a', 't'), edge('b', 't')]);
  const { page, service } = app;
  try {
    await service.chatReplies(app.subject, ['合并后的文字']);
    const bodies = await runTextNode(page, 't');
    const t = (await storedProject(page)).nodes.find((n) => n.id === 't');
    assert.equal(t.content, '合并后的文字');
    assert.equal(bodies.length, 1);
    const systems = bodies[0].messages.filter((m) => m.role === 'system');
    assert.equal(systems.filter((m) => m.content.includes('第一段\n\n---\n\n第二段')).length, 1);
    assert.deepEqual(bodies[0].messages.at(-1), { role: 'user', content: '合并它们' });
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('an image run stores its task before the request and submits once; a second click starts nothing', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openServiceCanvas([{ id: 'i', type: 'image', x: 0, y: 0, name: '猫', promptText: 'a cat', generationModelId: 'gpt-image-2' }]);
  const { page, service } = app;
  try {
    await service.fault(app.subject, { path: '/api/ai/images/generations', method: 'POST', action: 'hold', holdMs: 4000 });
    await openBar(page, 'i');
    const run = page.getByTestId('canvas-node-generate');
    await run.click();
    // While the service holds the answer, the stored project already has the task.
    await page.waitForFunction(() => !!JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes[0].mediaTask, null, { timeout: 60_000 });
    const held = (await storedProject(page)).nodes[0];
    assert.ok(held.generationRequestId.startsWith('mivo-media-'));
    assert.equal(held.mediaTask.operationId, held.generationRequestId);
    assert.equal(await run.getAttribute('data-generation-state'), 'processing');
    await page.waitForTimeout(500);
    await run.click({ force: true });
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes[0].generationStatus === 'success', null, { timeout: 30_000 });
    const done = (await storedProject(page)).nodes[0];
    assert.equal(done.generationRequestId, held.generationRequestId);
    assert.ok(done.content);
    assert.equal(done.mediaTask.phase, 'success');
    const counters = await service.counters(held.generationRequestId);
    assert.equal(counters.submissions, 1);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('an image node panned out of view during its run and back again is not taken up a second time beside the request', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openServiceCanvas([{ id: 'i', type: 'image', x: 0, y: 0, name: '猫', promptText: 'a cat', generationModelId: 'gpt-image-2' }]);
  const { page, service } = app;
  const shown = page.locator('[data-testid="canvas-node"][data-node-id="i"]');
  try {
    await service.fault(app.subject, { path: '/api/ai/images/generations', method: 'POST', action: 'hold', holdMs: 60_000 });
    await openBar(page, 'i');
    await page.getByTestId('canvas-node-generate').click();
    await page.waitForFunction(() => !!JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes[0].mediaTask, null, { timeout: 60_000 });
    // Deselected and scrolled far away, the node's view goes; scrolled back, a new one comes.
    await page.mouse.click(1000, 150);
    await page.waitForFunction(() => document.querySelector('[data-node-id="i"][data-testid="canvas-node"]')?.dataset.selected === 'false');
    await page.mouse.move(640, 400);
    for (let i = 0; i < 6; i += 1) await page.mouse.wheel(0, 1000);
    await shown.waitFor({ state: 'detached', timeout: 60_000 });
    for (let i = 0; i < 6; i += 1) await page.mouse.wheel(0, -1000);
    await shown.waitFor({ timeout: 60_000 });
    await page.waitForTimeout(3000);
    const during = (await storedProject(page)).nodes[0];
    assert.notEqual(during.generationStatus, 'failed', during.generationError);
    await service.release(app.subject);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes[0].generationStatus === 'success', null, { timeout: 30_000 });
    await page.waitForTimeout(1500);
    const project = await storedProject(page);
    assert.equal(project.nodes[0].mediaTask.phase, 'success');
    assert.equal(project.historyItems.filter((h) => h.type === 'image').length, 1);
    assert.equal((await service.counters(during.generationRequestId)).submissions, 1);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a text node saved mid-answer (the app closed during its run) is not left busy for good: it fails with a text and runs again', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openServiceCanvas([node('t', 0, 0, { promptText: '写一句话', generationStatus: 'pending', generationModelId: 'deepseek-v4-flash' })]);
  const { page, service } = app;
  try {
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes[0].generationStatus === 'failed', null, { timeout: 60_000 });
    assert.equal((await storedProject(page)).nodes[0].generationError, '上次的文字生成在完成前被中断，没有收到结果。请重新生成。');
    await service.chatReplies(app.subject, ['重新生成的文字']);
    await runTextNode(page, 't');
    assert.equal((await storedProject(page)).nodes[0].content, '重新生成的文字');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
