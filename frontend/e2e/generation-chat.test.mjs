// Chat and the model list in Chromium: on the local account service (official
// channel) and, with the stand-in bridge, on its OpenAI-compatible relay as a
// desktop relay.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { launchBrowser } from './support/browser.mjs';
import { installStandinBridge } from './support/standin-bridge.mjs';
import { accountService } from './support/accountService.mjs';
import { startGenerationHarness } from './fixtures/generation-harness/server.mjs';

let service;
let harness;
let browser;

before(async () => {
  service = await accountService();
  harness = await startGenerationHarness();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.close();
  // Stops only an instance this file started; the shared one of a test run stays.
  await service?.stop();
});

async function open({ desktop = false, token } = {}) {
  const context = await browser.newContext();
  const bridge = desktop ? await installStandinBridge(context) : null;
  const http = bridge ? { requests: bridge.httpRequests } : null;
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(harness.url);
  await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
  if (token) await page.evaluate((t) => window.generation.setAccountToken(t), token);
  return { context, page, http, errors };
}

describe('official chat', () => {
  test('sends one request id and asks for a balance refresh after the answer', { timeout: E2E_TIMEOUT_MS }, async () => {
    const user = await service.register();
    const { context, page, errors } = await open({ token: user.token });
    try {
      const sent = [];
      page.on('request', (r) => {
        if (r.url().endsWith('/api/ai/chat/completions') && r.method() === 'POST') sent.push(r.headers());
      });
      const result = await page.evaluate(async () => {
        const order = [];
        window.addEventListener('mivo:refresh-star-balance', () => order.push('refresh'));
        const text = await window.generation.chatCompletion('', '', 'glm-5', [{ role: 'user', content: '请只回复 OK' }]);
        order.push('answer');
        await new Promise((r) => setTimeout(r, 50));
        return { text, order };
      });
      assert.ok(result.text.length > 0);
      assert.doesNotMatch(result.text, /<\/?think/i);
      assert.equal(sent.length, 1);
      assert.match(sent[0]['x-mivo-request-id'] ?? '', /\S/);
      assert.ok(result.order.includes('refresh'), `no balance refresh: ${result.order}`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('desktop relay', () => {
  test('chats on the relay with the think block stripped and /v1 not doubled', { timeout: E2E_TIMEOUT_MS }, async () => {
    // A key of its own: another file chatting on the shared key would take the scripted reply.
    const key = `relay-${randomUUID()}`;
    await service.addRelayKey(key);
    await service.chatReplies({ relayKey: key }, ['<think>先想一想</think>\n你好，中转。']);
    const { context, page, http, errors } = await open({ desktop: true });
    try {
      const text = await page.evaluate(
        ([base, key]) => window.generation.chatCompletion(base, key, 'glm-5', [{ role: 'user', content: 'hi' }]),
        [`${service.relayBase('openai')}/v1`, key],
      );
      assert.equal(text, '你好，中转。');
      assert.equal(http.requests.length, 1);
      assert.equal(http.requests[0].url, `${service.relayBase('openai')}/v1/chat/completions`);
      assert.equal(http.requests[0].headers.authorization, `Bearer ${key}`);
      assert.equal(JSON.parse(http.requests[0].body).tools, undefined);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('reads a relay model list, and a list answered 404 gives the 404 hint', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page } = await open({ desktop: true });
    try {
      const ids = await page.evaluate(
        async ([base, key]) => (await window.generation.fetchModelList(base, key)).map((m) => m.id),
        [service.relayBase('openai'), service.relayKey],
      );
      assert.ok(ids.includes('gpt-image-2'));
      const message = await page.evaluate(
        ([base, key]) => window.generation.fetchModelList(base, key).then(() => 'resolved', (e) => e.message),
        [service.relayBase('zizi'), service.relayKey],
      );
      assert.match(message, /^获取模型列表失败：404 .*。接口地址不存在，请检查 Base URL 是否正确，尤其不要重复填写 \/v1。/);
    } finally {
      await context.close();
    }
  });
});
