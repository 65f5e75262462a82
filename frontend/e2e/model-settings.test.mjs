// The settings drawer in Chromium holds the model settings panel: a plain browser
// has no relay box; with the stand-in bridge a ZiZi video relay shows its submit
// address and passes its test on the local service; the text tab's category test
// sends its chats side by side.
import { after, before, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser, serveDist } from './support/browser.mjs';
import { accountService } from './support/accountService.mjs';
import { node, openCanvas, openSettingsDrawer, seedProjectScript } from './support/canvas.mjs';
import { installStandinBridge } from './support/standin-bridge.mjs';

const project = { nodes: [node('a', 0, 0)], edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } };

let service;
before(async () => {
  service = await accountService();
});
after(async () => {
  await service?.stop();
});

async function openModelSettings(page) {
  await openSettingsDrawer(page);
  await page.waitForSelector('[data-testid="settings-drawer"] [data-testid="model-settings-panel"]');
  return page.locator('[data-testid="model-settings-panel"]');
}

const row = (panel, id) => panel.locator(`[data-testid="model-row-${id}"]`);

async function openCard(panel, tab, id, name) {
  await panel.locator(`button[aria-label="${tab}"]`).click();
  await row(panel, id).locator(`[aria-label="展开 ${name}"]`).click();
  return row(panel, id).locator('[data-testid="model-card"]');
}

test('the settings drawer shows the model settings panel, without a relay box in the browser', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    const panel = await openModelSettings(page);
    assert.ok((await panel.locator('[data-testid^="model-row-"]').count()) > 1);
    const card = await openCard(panel, '视频', 'seedance-2.0', 'Seedance 2.0');
    assert.equal(await card.locator('input[readonly]').inputValue(), 'doubao-seedance-2-0-260128');
    assert.equal(await page.locator('[data-testid="relay-box"]').count(), 0);
  } finally {
    await app.done();
  }
});

test('with the desktop bridge a ZiZi video relay shows its submit address and passes its test on /relay/zizi', { timeout: E2E_TIMEOUT_MS }, async () => {
  const server = await serveDist();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const bridge = await installStandinBridge(context);
    await context.addInitScript(seedProjectScript(project));
    const page = await context.newPage();
    await page.goto(`${server.url}/?canvas-stats=1`);
    await page.waitForSelector('[data-testid="canvas-stage"]');
    const panel = await openModelSettings(page);
    const card = await openCard(panel, '视频', 'seedance-2.0', 'Seedance 2.0');
    const box = card.locator('[data-testid="relay-box"]');
    await box.locator('[role="switch"][aria-label="自有中转"]').click();
    await box.locator('input[placeholder="https://relay.example.com"]').fill(service.relayBase('zizi'));
    await box.locator('select').selectOption('zizi-v8');
    await box.locator('input[type="password"]').fill(service.relayKey);
    assert.equal(await box.locator('[data-testid="relay-submit-address"]').textContent(), `实际提交：${service.relayBase('zizi')}/v8/videos/generations`);

    await card.getByRole('button', { name: '检查接入' }).click();
    const message = card.locator('[data-testid="connection-message"]');
    await page.waitForFunction((el) => el && !/正在测试连接/.test(el.textContent), await message.elementHandle(), { timeout: 60_000 });
    assert.match(await message.textContent(), /^ZiZi \/v8 鉴权通过，尚未实测生成 · /);
    assert.equal(await row(panel, 'seedance-2.0').getAttribute('data-status'), 'idle');
    const probes = bridge.httpRequests.filter((r) => r.url.startsWith(service.relayBase('zizi')));
    assert.equal(probes.length, 1);
    assert.equal(probes[0].headers.authorization, `Bearer ${service.relayKey}`);
    // The typed key never reaches web storage.
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    assert.equal(stored.includes(service.relayKey), false);
  } finally {
    await browser.close();
    await server.close();
  }
});

test('the text tab test sends every chat at once and every row ends "success"', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  const token = app.account.token;
  try {
    const panel = await openModelSettings(page);
    await panel.locator('button[aria-label="文本"]').click();
    const ids = await panel.locator('[data-testid^="model-row-"]').evaluateAll((rows) => rows.map((r) => r.dataset.testid.slice('model-row-'.length)));
    assert.ok(ids.length > 1);
    const chats = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && r.url().endsWith('/api/ai/chat/completions')) chats.push(JSON.parse(r.postData()));
    });
    // Every answer is held until all chats have been sent: one after the other would stall here.
    await service.fault({ token }, { action: 'hold', path: '/api/ai/chat/completions', holdMs: 60000, times: 0 });
    try {
      await panel.locator('button[aria-label="测试当前分类连接"]').click();
      const end = Date.now() + 15000;
      while (chats.length < ids.length && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      assert.equal(chats.length, ids.length, 'chats sent while the first answers are held');
    } finally {
      await service.clear({ token });
      await service.release({ token });
    }
    assert.deepEqual(new Set(chats.map((c) => c.messages.at(-1).content)), new Set(['请只回复 OK']));
    await page.waitForFunction(
      (n) => [...document.querySelectorAll('[data-testid^="model-row-"]')].filter((r) => r.dataset.status === 'success').length === n,
      ids.length,
      { timeout: 30000 },
    );
  } finally {
    await app.done();
  }
});
