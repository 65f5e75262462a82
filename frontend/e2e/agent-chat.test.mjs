// The agent column in Chromium against the local account service: a conversation on the
// official channel whose system prompt carries the canvas, a reply of commands that the
// executor carries out on the canvas, typed commands run without the model, a failed
// request, the model choice and the session's history.
import { after, before, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { accountService } from './support/accountService.mjs';
import { node, openCanvas, storedProject, until } from './support/canvas.mjs';

const project = {
  nodes: [node('cat000001', -200, 0, { name: '猫', content: '窗台上的橘猫' }), node('dog000001', 200, 0, { name: '狗' })],
  edges: [],
  historyItems: [],
  viewport: { zoom: 1, centerX: 0, centerY: 0 },
};

let service;
let app;
let chats;
before(async () => {
  service = await accountService();
  app = await openCanvas({ project });
  chats = [];
  app.page.on('request', (r) => {
    if (r.url().endsWith('/api/ai/chat/completions') && r.method() === 'POST') chats.push(JSON.parse(r.postData()));
  });
  await app.page.locator('[data-testid="canvas-node"][data-node-id="dog000001"]').waitFor();
  await app.page.getByTestId('agent-launcher').click();
});
after(() => app?.done());

const subject = () => ({ token: app.account.token });
const messages = () => app.page.getByTestId('agent-message');

async function send(text) {
  const { page } = app;
  await page.getByTestId('agent-input').fill(text);
  await page.getByTestId('agent-input').press('Enter');
}

/** Waits for the turn to end, then answers the conversation's bubbles as [kind, text]. */
async function settled(count) {
  await until(async () => (await messages().count()) === count && !(await app.page.getByTestId('agent-thinking').count()), `${count} messages`);
  return messages().evaluateAll((list) => list.map((m) => [m.dataset.role === 'user' ? 'user' : m.dataset.kind || 'note', m.textContent]));
}

test('a conversation on the official channel: the canvas goes with every turn, commands in a reply run', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page } = app;
  assert.match(await page.getByTestId('agent-welcome').textContent(), /今天一起创作点什么？/);
  await send('你好');
  const first = await settled(2);
  assert.deepEqual(first[0], ['user', '你好']);
  assert.equal(first[1][0], 'chat');
  assert.match(first[1][1], /你好/);
  assert.equal(await page.getByTestId('agent-welcome').count(), 0);

  const [request] = chats;
  assert.equal(request.model, 'deepseek-v4-flash');
  assert.equal(request.messages[0].role, 'system');
  assert.match(request.messages[0].content, /当前画布：/);
  assert.match(request.messages[0].content, /"nodeCount":2/);
  assert.deepEqual(request.messages.slice(1), [{ role: 'user', content: '你好' }]);

  // A reply that is a command text runs on the canvas, one line per command; its JSON is not shown.
  const commands = [
    { action: 'node.create', type: 'text', name: '标题', content: '夏日午后' },
    { action: 'node.connect', source: '猫', target: '标题' },
    { action: 'node.delete', node: '兔' },
  ];
  await service.chatReplies(subject(), ['好的：\n```json\n' + JSON.stringify(commands) + '\n```']);
  await send('加一个标题并连上猫');
  const second = await settled(4);
  assert.deepEqual(second[3], ['execution', '✓ 已创建 text 节点“标题”。\n✓ 已连接“猫”到“标题”。\n✗ 未找到节点“兔”']);
  const saved = await until(async () => {
    const p = await storedProject(page);
    return p?.nodes.length === 3 && p.edges.length === 1 ? p : null;
  }, 'the new node and edge saved');
  const title = saved.nodes.find((n) => n.name === '标题');
  assert.equal(title.content, '夏日午后');
  assert.deepEqual([saved.edges[0].source, saved.edges[0].target], ['cat000001', title.id]);
  await page.locator(`[data-testid="canvas-node"][data-node-id="${title.id}"]`).waitFor();
  // The model saw its earlier answer as an ordinary assistant message, and the canvas as it was then.
  assert.deepEqual(chats[1].messages.slice(1).map((m) => m.role), ['user', 'assistant', 'user']);
});

test('a typed command text runs at once, without a model request', { timeout: E2E_TIMEOUT_MS }, async () => {
  const before = chats.length;
  await send('[{"action":"canvas.inspect"}]');
  const list = await settled(6);
  assert.deepEqual(list[5], ['execution', '✓ 画布有 3 个节点、1 条连线。']);
  assert.equal(chats.length, before);
});

test('a failed request ends as a note; the next turn goes to the model chosen in the picker', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page } = app;
  await service.fault(subject(), { path: '/api/ai/chat/completions', method: 'POST', status: 500, code: 'upstream_error', message: '上游繁忙', times: 1 });
  await send('再试一次');
  const list = await settled(8);
  assert.equal(list[7][0], 'note');
  assert.match(list[7][1], /^\[请求失败: .*\]$/);

  await page.getByTestId('agent-model-picker').click();
  const options = page.getByTestId('agent-model-option');
  await options.first().waitFor();
  const kimi = page.locator('[data-testid="agent-model-option"][data-model-id="kimi-k3"]');
  await kimi.click();
  assert.equal(await page.getByTestId('agent-model-list').count(), 0);
  assert.equal(await page.getByTestId('agent-model-picker').textContent(), 'Kimi K3');
  await send('换个模型');
  await settled(10);
  assert.equal(chats.at(-1).model, 'kimi-k3');
  // Its system prompt carries the canvas as the commands left it.
  assert.match(chats.at(-1).messages[0].content, /"nodeCount":3,"edgeCount":1/);
});

test('new chat files the conversation; the history lists it and opens it again, also after the column was closed, which keeps the typed text', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page } = app;
  await page.getByTestId('agent-new-chat').click();
  await page.getByTestId('agent-welcome').waitFor();
  await send('第二段对话');
  await settled(2);
  await page.getByTestId('agent-input').fill('还没发出的话');
  await page.getByTestId('agent-close').click();
  await page.getByTestId('agent-launcher').click();
  // The column's views were gone meanwhile; the conversation and the typed text were not.
  assert.deepEqual((await settled(2))[0], ['user', '第二段对话']);
  assert.equal(await page.getByTestId('agent-input').inputValue(), '还没发出的话');

  await page.getByTestId('agent-history-toggle').click();
  const rows = page.getByTestId('agent-history-row');
  await until(async () => (await rows.count()) === 2, 'two history rows');
  const titles = await rows.evaluateAll((list) => list.map((r) => r.querySelector('.truncate').textContent));
  assert.deepEqual(titles, ['第二段对话', '你好']);
  assert.match(await rows.nth(1).textContent(), /\d+月\d+日 \d{2}:\d{2} · 10 条消息/);
  await rows.nth(1).locator('button').first().click();
  await page.getByTestId('agent-message-list').waitFor();
  assert.equal(await messages().count(), 10);
  assert.deepEqual(app.errors, []);
});
