// A relay model's API key in the real window: kept in the system keyring across a
// restart, never in web storage, and never in the app log, the copied log text or
// the exported diagnostics file (nor are the account's token and password).
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { makeProfile, startDesktop, until } from './support/desktop.mjs';

const modelId = 'deepseek-v4-flash';
const modelName = 'DeepSeek V4 Flash';

// In-page helpers: query, click a button by its text inside an element, type the way React notices.
const helpers = `
  const q = (s) => document.querySelector(s);
  const card = () => q('[data-testid="model-row-${modelId}"] [data-testid="model-card"]');
  const buttonIn = (root, text) => [...(root ?? document).querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const type = (el, value) => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    set.call(el, value); el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const toasts = () => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent.trim());
`;
const run = (app, body, args = []) => app.script(`${helpers}\n${body}`, args);

async function openModelCard(app) {
  await until(() => run(app, `return !!q('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace');
  await run(app, `const l = q('[data-testid="logo-gesture-button"]'); const r = l.getBoundingClientRect(); const x = r.left + 5, y = r.top + 5;
    const m = (t, type, yy) => t.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: yy, button: 0, view: window }));
    m(l, 'mousedown', y); m(document, 'mousemove', y + 60); m(document, 'mouseup', y + 60); return null;`);
  await until(() => run(app, `return !!q('[data-testid="model-settings-panel"]')`), 'the model settings panel');
  await run(app, `q('[data-testid="model-settings-panel"] button[aria-label="文本"]').click();
    q('[data-testid="model-row-${modelId}"] [aria-label="展开 ${modelName}"]').click(); return null;`);
  await until(() => run(app, 'return !!card()'), 'the model card');
}

async function signInThroughCard(app, account) {
  await until(() => run(app, `return !!q('[data-testid="sign-in-card"]')`), 'the sign-in card');
  await run(app, `type(q('[data-testid="account-field-account"]'), arguments[0]);
    type(q('[data-testid="account-field-password"]'), arguments[1]);
    q('[data-testid="account-submit"]').click(); return null;`, [account.account, account.password]);
  await until(() => run(app, `return !!q('[data-testid="canvas-stage"]')`), 'the workspace after signing in');
}

/** The text of the app log as stored, as copied and as exported to the diagnostics file. */
async function logTexts(app) {
  const stored = await run(app, `return Object.keys(localStorage).filter((k) => k.endsWith('_app_logs')).map((k) => localStorage.getItem(k)).join('\\n')`);
  await run(app, `window.__copied = null; window.__exported = null;
    navigator.clipboard.writeText = async (t) => { window.__copied = t; };
    const create = URL.createObjectURL.bind(URL);
    URL.createObjectURL = (blob) => { blob.text().then((t) => { window.__exported = t; }); return create(blob); };
    if (!q('[data-testid="product-menu"]')) q('[data-testid="rail-mivo-menu"]').click(); return null;`);
  await until(() => run(app, `const b = buttonIn(q('[data-testid="product-menu"]'), '运行日志'); if (b) b.click(); return !!b;`), 'the log entry of the menu');
  await until(() => run(app, `return !!q('[data-testid="runtime-logs-modal"]')`), 'the runtime logs');
  await run(app, `const m = q('[data-testid="runtime-logs-modal"]'); buttonIn(m, '复制日志').click(); buttonIn(m, '导出诊断').click(); return null;`);
  const [copied, exported, shown] = await until(async () => {
    const r = await run(app, `return window.__copied !== null && window.__exported !== null
      ? [window.__copied, window.__exported, q('[data-testid="runtime-logs-modal"]').textContent] : null`);
    return r;
  }, 'the copied log and the diagnostics file', 10000);
  await run(app, `q('[data-testid="runtime-logs-close"]').click(); return null;`);
  return { stored, copied, exported, shown };
}

test('a relay key saved to the keyring comes back after a restart and shows in no storage, log or diagnostics', { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const account = await service.register();
  const key = `sk-desk-${randomUUID()}`;
  await service.addRelayKey(key);
  const profile = await makeProfile();
  try {
    let app = await startDesktop({ profile, signedIn: false });
    await signInThroughCard(app, account);
    const token = await app.script(`return localStorage.getItem('mivo_ai_studio_cloud_token')`);
    assert.ok(token);

    await openModelCard(app);
    await run(app, `card().querySelector('[role="switch"][aria-label="自有中转"]').click(); return null;`);
    await until(() => run(app, `return !!card().querySelector('input[type="password"]')`), 'the relay fields');
    await run(app, `type(card().querySelector('input[placeholder="https://relay.example.com"]'), arguments[0]);
      const k = card().querySelector('input[type="password"]'); k.focus(); type(k, arguments[1]); k.blur(); return null;`,
    [service.relayBase('openai'), key]);
    await until(() => run(app, `return card().querySelector('input[type="password"]').value === arguments[0]`, [key]), 'the typed key');

    await run(app, `buttonIn(card(), '存入钥匙串').click(); return null;`);
    await until(() => run(app, `return toasts().includes('已保存到系统钥匙串') || toasts().find((t) => t.startsWith('钥匙串保存失败'))`), 'the keyring save')
      .then((t) => assert.equal(t, true, `keyring save: ${t}`));

    await run(app, `buttonIn(card(), '验证文字请求').click(); return null;`);
    const outcome = await until(() => run(app, `const r = q('[data-testid="model-row-${modelId}"]');
      return r.dataset.status === 'success' || r.dataset.status === 'error' ? [r.dataset.status, card().querySelector('[data-testid="connection-message"]')?.textContent] : null`),
    'the text test on the relay');
    assert.deepEqual(outcome, ['success', '自有中转文字测试通过']);

    const storage = await app.script(`return JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage })`);
    assert.equal(storage.includes(key), false, 'the key is in web storage');
    // A failure text that names the secrets, through the app's console mirror into the log.
    await app.script(`console.error('relay refused ' + arguments[0] + ' for ' + arguments[1]); return null;`, [key, token]);
    const logs = await logTexts(app);
    for (const text of [logs.stored, logs.copied, logs.exported]) assert.ok(text.includes('relay refused [redacted] for [redacted]'), text.slice(0, 400));
    for (const [where, text] of Object.entries(logs)) {
      for (const [what, secret] of [['the relay key', key], ['the token', token], ['the password', account.password]]) {
        assert.equal(text.includes(secret), false, `${what} is in ${where}`);
      }
    }
    assert.equal(await app.close(), 0);

    // After a restart the page has no cached key: the keyring gives it back.
    app = await startDesktop({ profile, signedIn: false });
    await openModelCard(app);
    await until(() => run(app, `return !!card().querySelector('input[type="password"]')`), 'the relay fields after the restart');
    assert.equal(await run(app, `return card().querySelector('input[type="password"]').value`), '');
    await run(app, `buttonIn(card(), '从钥匙串读取').click(); return null;`);
    await until(() => run(app, `return toasts().includes('已从系统钥匙串读取')`), 'the keyring read');
    assert.equal(await run(app, `return card().querySelector('input[type="password"]').value`), key);
    const after = await app.script(`return JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage })`);
    assert.equal(after.includes(key), false, 'the key is in web storage after the keyring read');
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});
