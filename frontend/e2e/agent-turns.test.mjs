// Agent turns that finish while the user has moved on: a reply whose commands add a node
// closes the storyboard board opened meanwhile, and an answer that arrives after a new chat
// goes into its own conversation. The local account service holds each reply until released.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { accountService } from './support/accountService.mjs';
import { node, openCanvas, storedProject, until } from './support/canvas.mjs';
import { openBoard } from './support/storyboard.mjs';

const project = {
  nodes: [node('cat000001', -300, 0, { name: '猫', content: '窗台上的橘猫' }), { id: 'd', type: 'doodle', x: 200, y: 0, width: 320, height: 180, name: '涂鸦', content: '' }],
  edges: [],
  historyItems: [],
  viewport: { zoom: 1, centerX: 0, centerY: 0 },
};

const holdNextReply = (service, app) =>
  service.fault({ token: app.account.token }, { path: '/api/ai/chat/completions', method: 'POST', action: 'hold', holdMs: 60000, times: 1 });

async function send(page, text) {
  await page.getByTestId('agent-input').fill(text);
  await page.getByTestId('agent-input').press('Enter');
}

test('a reply that adds a node while the storyboard board is open closes the board; the node stays', { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.locator('[data-testid="canvas-node"][data-node-id="d"]').waitFor();
    await page.getByTestId('agent-launcher').click();
    await service.chatReplies({ token: app.account.token }, ['```json\n' + JSON.stringify([{ action: 'node.create', type: 'text', name: '标题', content: '夏日' }]) + '\n```']);
    await holdNextReply(service, app);
    await send(page, '加一个标题');
    await page.getByTestId('agent-thinking').waitFor();
    await openBoard(page);
    await service.release({ token: app.account.token });
    await page.getByTestId('storyboard-board').waitFor({ state: 'detached', timeout: 60_000 });
    await until(async () => (await storedProject(page))?.nodes.some((n) => n.name === '标题'), 'the new node saved');
    assert.equal((await storedProject(page)).nodes.find((n) => n.id === 'd').content, '', 'the board closed without a save');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('an answer that arrives after a new chat stays out of the new chat and is filed with its own conversation', { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.getByTestId('agent-launcher').click();
    await service.chatReplies({ token: app.account.token }, ['慢慢来的回答']);
    await holdNextReply(service, app);
    await send(page, '第一段对话');
    await page.getByTestId('agent-thinking').waitFor();
    await page.getByTestId('agent-new-chat').click();
    await page.getByTestId('agent-welcome').waitFor();
    await service.release({ token: app.account.token });
    await page.getByTestId('agent-thinking').waitFor({ state: 'detached', timeout: 60_000 });
    assert.equal(await page.getByTestId('agent-message').count(), 0);
    await page.getByTestId('agent-welcome').waitFor();
    await page.getByTestId('agent-history-toggle').click();
    const rows = page.getByTestId('agent-history-row');
    await until(async () => (await rows.count()) === 1, 'one history row');
    await rows.first().locator('button').first().click();
    await until(async () => (await page.getByTestId('agent-message').count()) === 2, 'the filed answer');
    assert.match(await page.getByTestId('agent-message').nth(1).textContent(), /慢慢来的回答/);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
