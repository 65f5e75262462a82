// data-safety: guards billing and recovery; a failure fails the run and is never run again.
// The storyboard's board generation whose submit answer never comes in time, in the real
// window against the service's own ledger: held past the app's time-out, the picture lands
// on the board charged once; cut before the service reads it, or still on its way when the
// board asks for it, the board says no points were taken and nothing is charged.
import { describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { makeProfile, sleep, startDesktop, until } from './support/desktop.mjs';

// The app runs with its request time-outs cut to a tenth, so each case waits one out quickly.
const timeScale = 0.1;
const imageTimeoutMs = 300_000 * timeScale;
const path = '/api/ai/images/generations';

const helpers = `
  const q = (s) => document.querySelector(s);
  const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  const mouse = (target, type, x, y) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: window }));
  const hidden = (s) => q(s)?.getAttribute('aria-hidden') === 'true';
`;
const run = (app, body, args = []) => app.script(`${helpers}\n${body}`, args);
const doodleNode = `q('[data-testid="doodle-node-badge"]')?.closest('[data-testid="canvas-node"]')`;

/** A drawing node added from the rail, its board opened, a prompt typed and 生成 pressed. */
async function generateOnTheBoard(app) {
  await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace', 120000);
  await run(app, `q('[data-testid="rail-add-node"]').click(); return null;`);
  await until(() => run(app, `const b = q('[data-testid="add-node-doodle"]'); if (b) b.click(); return !!b;`), 'the drawing entry');
  await until(() => run(app, `return !!${doodleNode}`), 'a drawing node');
  await run(app, `const n = ${doodleNode}; const r = n.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
    for (let i = 0; i < 2; i++) { mouse(n, 'mousedown', x, y); mouse(n, 'mouseup', x, y); mouse(n, 'click', x, y); } return null;`);
  await until(() => run(app, `return !!q('[data-testid="storyboard-surface"]')`), 'the storyboard board', 20000);
  await sleep(300);
  await until(() => run(app, `if (hidden('[data-testid="storyboard-right-panel"]')) key('d'); return !!q('[data-testid="storyboard-generation-prompt"]') && !hidden('[data-testid="storyboard-right-panel"]');`), 'the generation section');
  const field = await app.wd('POST', `/session/${app.sessionId}/element`, { using: 'css selector', value: '[data-testid="storyboard-generation-prompt"]' });
  await app.wd('POST', `/session/${app.sessionId}/element/${Object.values(field)[0]}/value`, { text: '海边的灯塔' });
  await until(() => run(app, `return q('[data-testid="storyboard-generation-prompt"]').value === '海边的灯塔'`), 'the typed prompt');
  await until(() => app.click('[data-testid="storyboard-generate"]'), 'a click on 生成');
}

/** The first of the given sentences that shows in the window. */
const shown = (app, sentences, ms) =>
  until(async () => {
    const text = await app.script(`return document.body.innerText`);
    return sentences.find((s) => text.includes(s)) ?? null;
  }, `one of ${sentences.join(' / ')}`, ms);

async function scenario(fault, sentences) {
  const service = await accountService();
  const app = await startDesktop({ profile: await makeProfile(), env: { MIVO_TEST_TIME_SCALE: String(timeScale) } });
  try {
    const subject = { token: app.account.token };
    await service.fault(subject, { path, method: 'POST', times: 1, ...fault });
    await generateOnTheBoard(app);
    const said = await shown(app, sentences, imageTimeoutMs * 2 + 120000);
    const ledger = await service.request('GET', '/api/stars/transactions?limit=50', { token: app.account.token });
    const types = ledger.body.items.map((t) => t.type);
    return { said, charges: types.filter((t) => t === 'consume').length, refunds: types.filter((t) => t === 'refund').length };
  } finally {
    await app.close().catch(() => undefined);
  }
}

const placed = '生成结果已放入当前画板第一层';
const notReceived = '生成失败：图像生成请求没有送达服务，本次没有扣点，可以重新生成。';

describe('a board generation whose answer comes late', { concurrency: true }, () => {
  test('held past the app\'s time-out: the picture lands on the board, charged once', { timeout: E2E_TIMEOUT_MS }, async () => {
    const r = await scenario({ action: 'hold', holdMs: imageTimeoutMs + 15000 }, [placed, '生成失败']);
    assert.deepEqual(r, { said: placed, charges: 1, refunds: 0 });
  });

  test('cut before the service read it: the board says no points were taken, and the ledger agrees', { timeout: E2E_TIMEOUT_MS }, async () => {
    const r = await scenario({ action: 'drop', times: 2 }, [notReceived, placed]);
    assert.deepEqual(r, { said: notReceived, charges: 0, refunds: 0 });
  });

  test('still on its way when the board asked: refused when it arrives, nothing charged', { timeout: E2E_TIMEOUT_MS }, async () => {
    const r = await scenario({ action: 'delay', holdMs: imageTimeoutMs + 5000 }, [notReceived, placed]);
    assert.deepEqual(r, { said: notReceived, charges: 0, refunds: 0 });
  });
});
