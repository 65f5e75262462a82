// A command whose answer comes after the page has sent nothing for more than 10 s (a file
// dialog left open): WebKit has dropped the script context it reads answers in by then, so the
// answer must be made in the one it uses now. The page gets it and the window lives on.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { hydrated } from './support/canvasMedia.mjs';
import { startDesktop, until } from './support/desktop.mjs';

const renewed = /^mivo: the page's script context was renewed while a command ran$/m;
// WebKit drops an unused context after 10 s; the page is left idle a little longer.
const idleMs = 12000;

const dialogWindow = (title) => {
  try {
    return execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' }).trim() || null;
  } catch {
    return null;
  }
};

test('a file dialog left open past the page\'s idle time: its answer reaches the page, the window lives', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await startDesktop();
  try {
    await hydrated(app);
    // A page that happened to send something meanwhile keeps its context: try again.
    for (let attempt = 1; !renewed.test(app.log()); attempt++) {
      assert.ok(attempt <= 3, 'the page kept its script context through three idle dialogs');
      const title = `late-${attempt}`;
      const answer = app.invoke('plugin:dialog|open', { options: { title } });
      const dialog = await until(() => dialogWindow(title), 'the file dialog');
      await sleep(idleMs);
      execFileSync('xdotool', ['windowfocus', '--sync', dialog, 'key', 'Escape']);
      assert.deepEqual(await answer, { ok: true, value: null });
    }
    // The page's later calls are answered as before.
    const again = await app.invoke('plugin:fs|exists', { path: '/nowhere' });
    assert.equal(again.ok, false);
    assert.match(again.error, /forbidden path/);
    assert.equal(await app.close(), 0);
  } catch (e) {
    await app.close();
    throw e;
  }
});
