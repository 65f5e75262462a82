// The account views in the real window against the test account service: the
// sign-in card (the page's origin passes CORS), the account bar and panel, the
// recovery overlay, a session that holds across a restart; and the HTTP client
// bridge answering like the browser tests' stand-in.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { httpCommands } from '../../frontend/e2e/support/standin-bridge.mjs';
import { makeProfile, startDesktop, until } from './support/desktop.mjs';

const present = (app, testId) => app.script(`return !!document.querySelector('[data-testid="${testId}"]')`);
const click = (app, testId) => app.script(`document.querySelector('[data-testid="${testId}"]').click(); return null`);
/** Types into a controlled input the way React notices. */
const type = (app, field, value) =>
  app.script(
    `const el = document.querySelector('[data-testid="account-field-${field}"]');
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     set.call(el, arguments[0]); el.dispatchEvent(new Event('input', { bubbles: true })); return null`,
    [value],
  );
/** The element's box lies inside the window (nothing cut off or off-screen). */
const insideWindow = (app, testId) =>
  app.script(
    `const r = document.querySelector('[data-testid="${testId}"]').getBoundingClientRect();
     return r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight`,
  );

test('register and sign in through the card; the bar, the panel and the overlay lie in the window; the session holds after a restart', { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const profile = await makeProfile();
  try {
    let app = await startDesktop({ profile, signedIn: false });
    await until(() => present(app, 'sign-in-card'), 'the sign-in card');
    assert.equal(await insideWindow(app, 'sign-in-card'), true);
    await app.script(`[...document.querySelectorAll('button')].find((b) => b.textContent === '没有账号，立即注册').click(); return null`);
    const account = `d${Date.now().toString(36)}@test.mivo`;
    await type(app, 'account', account);
    await type(app, 'password', 'desk-pass-1');
    await type(app, 'confirmPassword', 'desk-pass-1');
    await click(app, 'account-submit');
    await until(() => present(app, 'canvas-stage'), 'the workspace after registration');
    assert.equal(await insideWindow(app, 'account-bar'), true);

    await click(app, 'account-points-button');
    await until(() => present(app, 'account-panel'), 'the account panel');
    assert.equal(await insideWindow(app, 'account-panel'), true);
    await click(app, 'account-panel-close');

    const token = await app.script(`return localStorage.getItem('mivo_ai_studio_cloud_token')`);
    assert.ok(token);
    assert.equal(await app.close(), 0);

    // After a restart the session holds: straight into the workspace.
    app = await startDesktop({ profile, signedIn: false });
    await until(() => present(app, 'canvas-stage'), 'the workspace after a restart');
    assert.equal(await present(app, 'sign-in-card'), false);
    assert.equal(await present(app, 'session-recovery-overlay'), false);

    // An expired token: the next request's probe says invalid and the overlay asks to sign in.
    await service.expireToken(token);
    await click(app, 'account-points-button');
    await until(() => present(app, 'session-recovery-overlay'), 'the recovery overlay');
    assert.equal(await insideWindow(app, 'session-recovery-overlay'), true);
    await type(app, 'password', 'desk-pass-1');
    await click(app, 'session-recovery-primary');
    await until(async () => !(await present(app, 'session-recovery-overlay')), 'the overlay to close');
    assert.equal(await present(app, 'canvas-stage'), true);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

test('the real HTTP client bridge and the stand-in give the same answers and error texts', { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const standin = httpCommands();
  const viaStandin = async (url, headers) => {
    try {
      const rid = standin['plugin:http|fetch']({ clientConfig: { url, method: 'GET', headers } });
      const head = await standin['plugin:http|fetch_send']({ rid });
      let body = '';
      for (;;) {
        const chunk = Buffer.from((await standin['plugin:http|fetch_read_body']({ rid })).__bytes, 'base64');
        if (!chunk.length) break;
        body += chunk.toString('utf8');
      }
      return { ok: true, status: head.status, body };
    } catch (e) {
      return { ok: false, error: String(e) };
    }
  };
  const app = await startDesktop({ signedIn: false });
  const viaBridge = (url, headers) =>
    app.asyncScript(
      `const done = arguments[arguments.length - 1];
       const b = window.__MIVO_BRIDGE__;
       (async () => {
         const rid = await b.invoke('plugin:http|fetch', { clientConfig: { url: arguments[0], method: 'GET', headers: arguments[1] } });
         const head = await b.invoke('plugin:http|fetch_send', { rid });
         let body = '';
         for (;;) {
           const chunk = await b.invoke('plugin:http|fetch_read_body', { rid });
           const bytes = chunk instanceof Uint8Array ? chunk : Uint8Array.from(chunk);
           if (!bytes.length) break;
           body += new TextDecoder().decode(bytes);
         }
         return { ok: true, status: head.status, body };
       })().then(done, (e) => done({ ok: false, error: String(e) }));`,
      [url, headers],
    );
  try {
    const table = [
      [`${service.relayBase('openai')}/v1/models`, [['Authorization', `Bearer ${service.relayKey}`]]],
      [`${service.relayBase('openai')}/v1/models`, []],
      ['http://localhost:9999/v1/models', []],
      ['http://plain.example/v1/models', []],
    ];
    for (const [url, headers] of table) {
      const real = await viaBridge(url, headers);
      const fake = await viaStandin(url, headers);
      if (real.ok) {
        assert.equal(fake.status, real.status, url);
        assert.deepEqual(JSON.parse(fake.body), JSON.parse(real.body), url);
      } else {
        assert.deepEqual(fake, real, url);
      }
    }
    assert.equal((await viaBridge(table[0][0], table[0][1])).status, 200);
    assert.match((await viaBridge(table[2][0], [])).error, /^url not allowed on the configured scope: /);
  } finally {
    await app.close();
  }
});
