// Prompt translation on the node test page against the local service's chat: the text
// beside a token is translated in one request, the token keeps its place and node.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { calls, edge, node, pixel, stored, usePromptBarPage, useServiceAccount } from './support/promptBarPage.mjs';

const openPage = usePromptBarPage();
const account = useServiceAccount();

async function open(props) {
  const chats = [];
  const watch = (req) => {
    if (new URL(req.url()).pathname === '/api/ai/chat/completions' && req.method() === 'POST') chats.push(JSON.parse(req.postData() ?? '{}'));
  };
  const app = await openPage({ targets: ['T'], ...props }, undefined, account.signedIn(watch));
  return { ...app, chats };
}

test('"a cat" beside a token becomes Chinese in one chat request; the token keeps its place and node', { timeout: E2E_TIMEOUT_MS }, async () => {
  await account.service.chatReplies({ token: account.user.token }, ['```json\n[{"index":1,"text":" 一只猫"}]\n```']);
  // The answer waits until released, so the running state can be seen.
  await account.service.fault({ token: account.user.token }, { path: '/api/ai/chat/completions', action: 'hold', holdMs: 20_000, times: 1 });
  const nodes = [node('T', 'image', { promptSegments: [{ type: 'reference', nodeId: 'a' }, { type: 'text', text: ' a cat' }] }), node('a', 'image', { content: pixel })];
  const { page, errors, chats, close } = await open({ nodes, edges: [edge('a')] });
  try {
    const button = page.getByTestId('canvas-prompt-translate');
    assert.match(await button.getAttribute('title'), /^中英互译提示词；调用 .+，按该模型实际用量计费；引用素材保持不变$/);
    await button.click();
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-prompt-translate"]')?.disabled === true);
    assert.equal(await button.locator('.animate-spin').count(), 1);
    // A second click while it runs sends nothing.
    await button.click({ force: true });
    await account.service.release({ token: account.user.token });
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'showToast'), null, { timeout: 60_000 });
    assert.deepEqual(await calls(page, 'showToast'), [['已翻译为简体中文，引用素材保持不变']]);
    assert.equal(chats.length, 1);
    assert.match(chats[0].messages[0].content, /翻译为简体中文。/);
    assert.equal(chats[0].messages[1].content, '[{"index":1,"text":" a cat"}]');
    const n = await stored(page);
    assert.deepEqual([n.promptSegments, n.promptText, n.promptReferenceNodeIds], [[{ type: 'reference', nodeId: 'a' }, { type: 'text', text: ' 一只猫' }], ' 一只猫', ['a']]);
    // The editor takes the new prompt over: the token first, then the text.
    const editor = page.getByTestId('canvas-node-prompt-input');
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-node-prompt-input"]')?.textContent.includes('一只猫'));
    assert.equal(await editor.locator('[data-prompt-reference-token]').getAttribute('data-prompt-reference-id'), 'a');
    assert.equal(await button.isDisabled(), false);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('typing while the request runs keeps what was typed and drops the answer', { timeout: E2E_TIMEOUT_MS }, async () => {
  await account.service.chatReplies({ token: account.user.token }, ['[{"index":0,"text":"一只猫"}]']);
  await account.service.fault({ token: account.user.token }, { path: '/api/ai/chat/completions', action: 'hold', holdMs: 20_000, times: 1 });
  const { page, chats, close } = await open({ nodes: [node('T', 'text', { promptText: 'a cat' })], edges: [] });
  try {
    await page.getByTestId('canvas-prompt-translate').click();
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-prompt-translate"]')?.disabled === true);
    const editor = page.getByTestId('canvas-node-prompt-input');
    await editor.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' and a dog');
    await account.service.release({ token: account.user.token });
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'showToast'), null, { timeout: 60_000 });
    assert.deepEqual(await calls(page, 'showToast'), [['翻译期间提示词已修改，本次翻译未应用']]);
    assert.equal(chats.length, 1);
    assert.equal((await stored(page)).promptText, 'a cat and a dog');
  } finally {
    await close();
  }
});
