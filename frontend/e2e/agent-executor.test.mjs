// The canvas agent's executor on the real workspace, signed in as a new user against the
// local account service: command texts run as the chat runs them (the page's agent probe),
// generations charged in points and written to the history and the asset library, a
// connection the workspace refuses, and the undo of the agent's changes.
import { after, before, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { buildAgentHarness } from './agent-harness/build.mjs';
import { edge, openServiceCanvas, storedProject, until } from './support/canvas.mjs';

let root;
before(async () => {
  root = await buildAgentHarness();
});
after(async () => {
  if (root) await rm(root, { recursive: true, force: true });
});

async function openAgentCanvas(nodes = [], edges = []) {
  const app = await openServiceCanvas(nodes, edges, { root });
  await app.page.waitForFunction(() => !!window.__agent, null, { timeout: 30_000 });
  const run = (commands) => app.page.evaluate((text) => window.__agent.run(text), JSON.stringify(commands));
  return { ...app, run };
}

const storedList = (page, name) => page.evaluate((key) => JSON.parse(localStorage.getItem(mivoKey(key)) || '[]'), name);

test('one batch creates, joins and runs a text and an image node: points charged, history and library written', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openAgentCanvas();
  const { page, service, account } = app;
  try {
    await service.chatReplies(app.subject, ['一只橘猫在窗台上晒太阳']);
    const before = await service.balance(account.account);
    const prompts = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api/ai/images/generations')) prompts.push(JSON.parse(r.postData() ?? '{}').prompt);
    });
    const results = await app.run([
      { action: 'node.create', type: 'text', name: '描述', prompt: '写一句画面描述' },
      { action: 'node.create', type: 'image', name: '插画', model: 'GPT Image 2' },
      { action: 'node.connect', source: '描述', target: '插画' },
      { action: 'node.run', node: '描述' },
      { action: 'node.run', node: '插画' },
    ]);
    assert.deepEqual(results.map((r) => [r.ok, r.action]), [
      [true, 'node.create'],
      [true, 'node.create'],
      [true, 'node.connect'],
      [true, 'node.run'],
      [true, 'node.run'],
    ]);
    assert.equal(results[3].message, '节点“描述”文字生成完成。');
    const charged = /^节点“插画”生成完成，消耗 (\d+) 点，剩余 (\d+) 点。$/.exec(results[4].message);
    assert.ok(charged, results[4].message);
    // The upstream answer is the image's prompt.
    assert.deepEqual(prompts, ['一只橘猫在窗台上晒太阳']);

    await until(async () => (await storedProject(page))?.nodes.find((n) => n.name === '插画')?.generationStatus === 'success', 'the image result saved');
    const project = await storedProject(page);
    const [text, image] = project.nodes;
    assert.equal(text.content, '一只橘猫在窗台上晒太阳');
    assert.ok(image.content, 'the image has content');
    assert.equal(image.mediaTask.phase, 'success');
    assert.equal(image.mediaTask.billingReported, true);
    assert.equal(image.generationActualPoints, Number(charged[1]));
    assert.deepEqual(project.edges.map((e) => [e.source, e.target]), [[text.id, image.id]]);
    assert.deepEqual(project.historyItems.map((h) => [h.type, h.nodeName]), [
      ['image', '插画'],
      ['text', '描述'],
    ]);
    const assets = await until(async () => {
      const list = await storedList(page, 'assets');
      return list.length ? list : null;
    }, 'the library entry');
    assert.deepEqual(assets.map((a) => [a.type, a.name, a.data, a.projectId]), [['image', '插画', image.content, '1']]);

    const after = await service.balance(account.account);
    assert.equal(after, Number(charged[2]));
    assert.ok(before - after >= Number(charged[1]), `charged ${before - after}`);
    // Both nodes are drawn, the image selected as the last one created.
    await page.locator(`[data-testid="canvas-node"][data-node-id="${image.id}"][data-selected="true"]`).waitFor();
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a connection the workspace refuses changes nothing; the batch goes on and one undo takes its changes back', { timeout: E2E_TIMEOUT_MS }, async () => {
  const images = [1, 2, 3, 4, 5].map((i) => ({ id: `i${i}`, type: 'image', x: -600, y: i * 200 - 600, name: `图${i}` }));
  const video = { id: 'v', type: 'video', x: 0, y: 0, name: '成片', generationModelId: 'studio-video-x', videoGenerationMode: 'auto' };
  const app = await openAgentCanvas([...images, video], [1, 2, 3, 4].map((i) => edge(`i${i}`, 'v')));
  const { page } = app;
  try {
    const results = await app.run([
      { action: 'node.connect', source: '图5', target: '成片' },
      { action: 'node.update', node: '成片', name: '终版', prompt: '海边日落' },
      { action: 'node.update', node: '图1', name: '首图' },
      { action: 'node.delete', node: '图2' },
    ]);
    assert.deepEqual(results, [
      { ok: false, action: 'node.connect', message: '多参最多支持 4 张图片。' },
      { ok: true, action: 'node.update', message: '已更新节点“成片”。' },
      { ok: true, action: 'node.update', message: '已更新节点“图1”。' },
      { ok: true, action: 'node.delete', message: '已删除节点“图2”及相关连线。' },
    ]);
    await until(async () => (await storedProject(page))?.nodes.length === 5, 'the deletion saved');
    const changed = await storedProject(page);
    assert.equal(changed.nodes.find((n) => n.id === 'v').name, '终版');
    assert.equal(changed.edges.length, 3);

    assert.equal(await page.evaluate(() => window.__agent.undo()), true);
    await until(async () => (await storedProject(page))?.nodes.length === 6, 'the undo saved');
    const restored = await storedProject(page);
    assert.deepEqual(restored.nodes.map((n) => n.name), ['图1', '图2', '图3', '图4', '图5', '成片']);
    assert.equal(restored.nodes.find((n) => n.id === 'v').promptText, undefined);
    assert.equal(restored.edges.length, 4);
    assert.deepEqual(await page.evaluate(() => window.__agent.summary().edgeCount), 4);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a run whose task is still running hands it over: the node keeps it and its own recovery finishes it, submitted and charged once', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openAgentCanvas([{ id: 'i', type: 'image', x: 0, y: 0, name: '猫', promptText: 'a cat', generationModelId: 'mj-v7' }]);
  const { page, service } = app;
  try {
    const charges = [];
    await page.exposeFunction('__charged', (points) => charges.push(points));
    await page.evaluate(() => window.addEventListener('mivo:star-charge', (e) => window.__charged(e.detail.points)));
    const [result] = await app.run([{ action: 'node.run', node: '猫' }]);
    assert.deepEqual(result, { ok: true, action: 'node.run', message: '节点“猫”仍在后台生成，已保存任务并继续查询，不会重复提交或扣点。' });
    const handed = await until(async () => {
      const n = (await storedProject(page))?.nodes[0];
      return n?.mediaTask?.taskId ? n : null;
    }, 'the task saved with its provider id');

    const done = await until(async () => {
      const n = (await storedProject(page))?.nodes[0];
      return n?.generationStatus === 'success' ? n : null;
    }, 'the recovery finishing the task', 60_000);
    assert.equal(done.mediaTask.operationId, handed.mediaTask.operationId);
    assert.ok(done.content);
    const counters = await service.counters(done.mediaTask.operationId);
    assert.equal(counters.submissions, 1);
    assert.equal(counters.charges, 1);
    await until(async () => charges.length === 1 || null, 'the one charge report');
    assert.deepEqual((await storedProject(page)).historyItems.map((h) => [h.type, h.content]), [['image', done.content]]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
