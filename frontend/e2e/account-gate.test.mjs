// The account gate and the account client in the built page against the test
// account service: sign-up, sign-in, reset, recovery, sign-out, the account bar.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { accountPrefix, launchBrowser, serveDist, signInContext } from './support/browser.mjs';
import { accountService } from './support/accountService.mjs';

let server;
let browser;
let service;
before(async () => {
  service = await accountService();
  server = await serveDist();
  browser = await launchBrowser({ signedIn: false });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const freshAccount = () => `g${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}@test.mivo`;

async function open({ signedIn = false, account, path = '/' } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (signedIn) await signInContext(context, account);
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(e));
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await page.goto(server.url + path);
  return { context, page, errors, requests, account: context.mivoAccount };
}

const fill = (page, field, value) => page.getByTestId(`account-field-${field}`).fill(value);
const card = (page) => page.getByTestId('sign-in-card');
const stage = (page) => page.getByTestId('canvas-stage');

describe('sign-in card', () => {
  test('register, enter the workspace, sign out, sign in again', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, errors } = await open();
    try {
      await card(page).waitFor();
      await page.getByText('没有账号，立即注册').click();
      const account = freshAccount();
      await fill(page, 'account', account);
      await fill(page, 'password', 'secret-1');
      await fill(page, 'confirmPassword', 'secret-1');
      await page.getByTestId('account-submit').click();
      await stage(page).waitFor();
      assert.match(await page.getByTestId('star-counter').getAttribute('aria-label'), /^当前星辰点 \d+/);

      await page.getByTestId('account-points-button').click();
      await page.getByTestId('account-panel').waitFor();
      await page.getByTestId('account-logout').click();
      await card(page).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('mivo_ai_studio_cloud_token')), null);
      // Signing out keeps the typed account name.
      assert.equal(await page.getByTestId('account-field-account').inputValue(), account);

      await fill(page, 'account', account);
      await fill(page, 'password', 'secret-1');
      await page.getByTestId('account-field-password').press('Enter');
      await stage(page).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('forgot password: the code the service issued resets it', { timeout: E2E_TIMEOUT_MS }, async () => {
    const acct = await service.register();
    const { context, page } = await open();
    try {
      await card(page).waitFor();
      await page.getByText('忘记密码').click();
      await fill(page, 'account', acct.account);
      await page.getByTestId('account-submit').click();
      await page.getByTestId('account-field-resetCode').waitFor();
      const code = await service.resetCode(acct.account);
      // Pasted with blanks around and inside it, the code keeps all its digits.
      await fill(page, 'resetCode', ` ${code.slice(0, 4)} ${code.slice(4)} `);
      assert.equal(await page.getByTestId('account-field-resetCode').inputValue(), code);
      await fill(page, 'password', 'new-secret-2');
      await fill(page, 'confirmPassword', 'new-secret-2');
      await page.getByTestId('account-submit').click();
      await page.getByTestId('account-message').filter({ hasText: '密码已重置，所有旧登录已失效。请用新密码登录。' }).waitFor();
      assert.equal(await card(page).getAttribute('data-mode'), 'login');
      await fill(page, 'password', 'new-secret-2');
      await page.getByTestId('account-submit').click();
      await stage(page).waitFor();
    } finally {
      await context.close();
    }
  });
});

describe('session recovery', () => {
  test('an expired token: the probe says invalid, the project is saved, the overlay signs in again on the same workspace', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, account } = await open({ signedIn: true });
    try {
      await stage(page).waitFor();
      await page.getByTestId('rail-add-node').click();
      await page.getByTestId('add-node-text').click();
      await page.locator('[data-testid="canvas-node"][data-node-id]').first().waitFor();
      await page.evaluate(() => {
        document.querySelector('[data-testid="canvas-stage"]').__sameInstance = true;
        window.__saves = 0;
        window.addEventListener('mivo:save-current-project-now', () => (window.__saves += 1));
      });
      await service.expireToken(account.token);
      // Any request of the page may meet the expiry first (the new node's bar asks for a quote);
      // else the button's does. A click the overlay takes is the same outcome.
      if (!(await page.getByTestId('session-recovery-overlay').count())) {
        await page.getByTestId('account-points-button').click({ timeout: 5000 }).catch(() => undefined);
      }
      await page.getByTestId('session-recovery-overlay').waitFor();
      // Each 401 of the button's two requests may announce the expiry; the save comes first.
      assert.ok((await page.evaluate(() => window.__saves)) >= 1);
      assert.equal(
        await page.getByTestId('session-recovery-text').textContent(),
        '账户验证暂时未通过。画布和登录信息仍保留，请稍后重试；刚才的任务未提交，也不会扣点。',
      );
      // No way out but signing in: a press on the backdrop does nothing.
      await page.mouse.click(5, 5);
      assert.equal(await page.getByTestId('account-field-account').inputValue(), account.account);
      await fill(page, 'password', account.password);
      await page.getByTestId('session-recovery-primary').click();
      await page.getByTestId('session-recovery-overlay').waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.querySelector('[data-testid="canvas-stage"]').__sameInstance), true);
      assert.equal(await page.locator('[data-testid="canvas-node"][data-node-id]').count(), 1);
    } finally {
      await context.close();
    }
  });

  test('"切换账号" removes the token and the next start goes to the card', { timeout: E2E_TIMEOUT_MS }, async () => {
    const acct = await service.register();
    await service.expireToken(acct.token);
    const context = await browser.newContext();
    await context.addInitScript(
      ([t, id]) => {
        if (sessionStorage.getItem('__seeded')) return;
        sessionStorage.setItem('__seeded', '1');
        localStorage.setItem('mivo_ai_studio_cloud_token', t);
        localStorage.setItem('mivo_ai_studio_cloud_account_id', id);
      },
      [acct.token, String(acct.user.id)],
    );
    const page = await context.newPage();
    try {
      await page.goto(server.url);
      await page.getByTestId('connection-interrupted').waitFor();
      await page.getByTestId('connection-switch-account').click();
      await card(page).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('mivo_ai_studio_cloud_token')), null);
      const requests = [];
      page.on('request', (r) => requests.push(new URL(r.url()).pathname));
      await page.reload();
      await card(page).waitFor();
      assert.ok(!requests.includes('/api/auth/me'));
    } finally {
      await context.close();
    }
  });
});

describe('account bar and panel', () => {
  test('a press inside the panel card never closes it; the backdrop does', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page } = await open({ signedIn: true });
    try {
      await page.getByTestId('account-points-button').click();
      const panel = page.getByTestId('account-panel');
      await panel.waitFor();
      await panel.click({ position: { x: 20, y: 20 } });
      await page.getByTestId('account-field-currentPassword').click();
      assert.equal(await panel.count(), 1);
      await page.getByTestId('account-panel-backdrop').click({ position: { x: 5, y: 5 } });
      assert.equal(await panel.count(), 0);
    } finally {
      await context.close();
    }
  });

  test('with opacity "0" and pointer-events "none" the bar lets clicks through', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page } = await open({ signedIn: true });
    try {
      await stage(page).waitFor();
      const box = await page.getByTestId('account-points-button').boundingBox();
      const hit = () => page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest('[data-testid="account-bar"]'), [box.x + 5, box.y + 5]);
      assert.equal(await hit(), true);
      await page.evaluate(() => {
        document.documentElement.style.setProperty('--mivo-account-bar-opacity', '0');
        document.documentElement.style.setProperty('--mivo-account-bar-pointer-events', 'none');
      });
      assert.equal(await hit(), false);
      await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-testid="account-bar"]')).opacity === '0');
    } finally {
      await context.close();
    }
  });

  test('sign-out within the autosave delay: the account keeps the edit, the unscoped keys are unchanged', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, account } = await open({ signedIn: true });
    try {
      await stage(page).waitFor();
      const unscoped = () =>
        page.evaluate(() => ['projects', 'current_project', 'project_data', 'history_items'].map((n) => localStorage.getItem(`mivo_ai_studio_${n}`)));
      const before = await unscoped();
      await page.getByTestId('rail-add-node').click();
      await page.getByTestId('add-node-text').click();
      await page.evaluate(() => window.dispatchEvent(new Event('mivo:logout-account')));
      await card(page).waitFor();
      await page.waitForFunction(() => localStorage.getItem('mivo_ai_studio_cloud_account_id') === null);
      await new Promise((r) => setTimeout(r, 1500));
      const prefix = accountPrefix(account);
      const nodes = await page.evaluate((p) => Object.values(JSON.parse(localStorage.getItem(`${p}_project_data`) || '{}')).flatMap((x) => x.nodes ?? []), prefix);
      assert.deepEqual(nodes.map((n) => n.type), ['text']);
      assert.deepEqual(await unscoped(), before);
    } finally {
      await context.close();
    }
  });
});

describe('account client in the built page', () => {
  test('the production build answered 401 never asks for a development session', { timeout: E2E_TIMEOUT_MS }, async () => {
    const acct = await service.register();
    await service.expireToken(acct.token);
    const { context, page, requests } = await open({ signedIn: true, account: acct });
    try {
      await page.getByTestId('session-recovery-overlay').waitFor();
      await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
      assert.ok(requests.includes('/api/auth/me'));
      assert.ok(!requests.includes('/api/auth/dev-session'));
    } finally {
      await context.close();
    }
  });

  test('Authorization and X-Mivo-Request-Id pass the service preflight', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, account } = await open({ signedIn: true });
    try {
      await stage(page).waitFor();
      const answer = await page.evaluate(
        async ([origin, token]) => {
          const r = await fetch(`${origin}/api/ai/quote`, {
            method: 'POST',
            headers: { Authorization: `Bearer ${token}`, 'X-Mivo-Request-Id': 'mivo-e2e-1', 'Content-Type': 'application/json' },
            body: JSON.stringify({ endpointKind: 'image', request: { model: 'gpt-image-2' } }),
          });
          return r.status;
        },
        [service.origin, account.token],
      );
      assert.notEqual(answer, 0);
      assert.ok(answer < 500, `quote answered ${answer}`);
    } finally {
      await context.close();
    }
  });
});
