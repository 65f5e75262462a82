// The point estimate and the request inspector of the prompt bar against the local
// account service: the quote asks for exactly the body the inspector shows; a relay
// model asks nothing and its key shows nowhere.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { edge, node, pixel, usePromptBarPage, useServiceAccount } from './support/promptBarPage.mjs';

const openPage = usePromptBarPage();
const account = useServiceAccount();

async function open(props) {
  const quotes = [];
  const watch = (req) => {
    if (new URL(req.url()).pathname === '/api/ai/quote') quotes.push({ body: JSON.parse(req.postData() ?? '{}'), auth: req.headers().authorization ?? '' });
  };
  const app = await openPage({ targets: ['T'], ...props }, undefined, account.signedIn(watch));
  return { ...app, quotes };
}

const graph = (extra = {}) => ({
  nodes: [node('T', 'video', { generationModelId: 'seedance-2.0', promptText: '海边日落，镜头缓慢推进', ...extra }), node('i1', 'image', { content: pixel })],
  edges: [edge('i1')],
});

test('a video node shows "报价中", then the service\'s quote for the body the inspector shows', { timeout: E2E_TIMEOUT_MS }, async () => {
  // The quote is held until released, so the waiting state can be seen.
  await account.service.fault({ token: account.user.token }, { path: '/api/ai/quote', action: 'hold', holdMs: 20_000, times: 0 });
  const { page, errors, quotes, close } = await open(graph());
  try {
    const estimate = page.getByTestId('canvas-node-point-estimate');
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-node-point-estimate"]')?.textContent === '报价中');
    assert.equal(await estimate.getAttribute('title'), '正在读取所选线路报价');
    await account.service.clear({ token: account.user.token });
    await account.service.release({ token: account.user.token });
    await page.waitForFunction(() => /^≈\d+点$/.test(document.querySelector('[data-testid="canvas-node-point-estimate"]')?.textContent ?? ''), null, { timeout: 60_000 });

    await page.getByTestId('canvas-node-full-prompt').click();
    const previewText = await page.getByTestId('canvas-node-full-prompt-preview').textContent();
    const last = quotes[quotes.length - 1];
    assert.equal(last.body.endpointKind, 'video');
    assert.deepEqual(last.body.request, JSON.parse(previewText));
    assert.equal(last.auth, `Bearer ${account.user.token}`);

    const answer = await account.service.request('POST', '/api/ai/quote', { token: account.user.token, body: last.body });
    assert.equal(await estimate.textContent(), `≈${answer.body.estimatedPoints}点`);
    assert.match(await estimate.getAttribute('title'), new RegExp(`所选线路预估 ${answer.body.estimatedPoints} 星辰点`));
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('a relay model shows "自有", asks no quote, and no key reaches the inspector', { timeout: E2E_TIMEOUT_MS }, async () => {
  const relay = { customRelayEnabled: true, customRelayProtocol: 'openai-v1', customRelayModelId: 'relay-seedance', apiEndpoint: account.service.relayBase('openai'), apiKey: account.service.relayKey };
  const { page, errors, quotes, close } = await open({ ...graph(), modelPatches: { 'seedance-2.0': relay } });
  try {
    const estimate = page.getByTestId('canvas-node-point-estimate');
    assert.equal(await estimate.textContent(), '自有');
    assert.equal(await estimate.getAttribute('title'), '使用自有中转，不扣星辰点');
    await page.getByTestId('canvas-node-full-prompt').click();
    const previewText = await page.getByTestId('canvas-node-full-prompt-preview').textContent();
    assert.equal(JSON.parse(previewText).model, 'relay-seedance');
    await page.waitForTimeout(600);
    assert.deepEqual(quotes, []);
    const shown = await page.evaluate(() => document.body.innerText);
    for (const text of [previewText, shown]) {
      assert.ok(!text.includes(account.service.relayKey), 'the relay key shows');
      assert.ok(!/authorization|bearer/i.test(text), 'an authorisation header shows');
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
