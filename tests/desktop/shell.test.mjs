// The real binary under Xvfb: the window, the page from the embedded table with
// its policy, persistence across runs, navigation to the opener, exit status.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { closeSync, openSync, readdirSync } from 'node:fs';
import { chmod, mkdir, readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { makeProfile, startDesktop, until, xWindowTree } from './support/desktop.mjs';
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
/** Whether a GPU render node opens here (else WebKit's GL would be software). */
const renderNodeOpens = () => {
  let names = [];
  try {
    names = readdirSync('/dev/dri').filter((n) => n.startsWith('renderD'));
  } catch {
    return false;
  }
  return names.some((n) => {
    try {
      closeSync(openSync(`/dev/dri/${n}`, 'r+'));
      return true;
    } catch {
      return false;
    }
  });
};
/** The log line that says how the page paints, and why. */
const paintingLine = () => {
  const set = process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
  if (set !== undefined) return new RegExp(`left to WebKit: WEBKIT_SKIA_ENABLE_CPU_RENDERING=${set} is set$`);
  if (renderNodeOpens()) return /left to WebKit: \/dev\/dri\/renderD\d+ opens$/;
  const frames = process.env.WEBKIT_GST_DISABLE_GL_SINK === undefined ? ' and video frames in memory' : '';
  return new RegExp(`on the CPU${frames}: no (/dev/dri|render node in /dev/dri opens), so WebKit's GL would be software$`);
};

test('window "Mivo 2.9.2" shows the embedded page under its policy; closing exits 0', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    // A stand-in opener records what the shell hands to the system.
    const bin = join(profile.dir, 'bin');
    const log = join(profile.dir, 'opener.log');
    await mkdir(bin);
    await writeFile(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" >> '${log}'\n`);
    await chmod(join(bin, 'xdg-open'), 0o755);
    const app = await startDesktop({ profile, env: { PATH: `${bin}:${process.env.PATH}` } });
    await until(() => app.script(`return document.getElementById('root').childElementCount > 0`), 'the page drawn');
    const [painting] = await app.logLine(/mivo: painting [^\n]*/);
    assert.match(painting, paintingLine());

    // The page's own title never becomes the window's.
    // (held against the frontend's own title updates while the test looks)
    await app.script(`const hold = () => { if (document.title !== 'Page title 42') document.title = 'Page title 42'; };
      new MutationObserver(hold).observe(document.head, { subtree: true, childList: true, characterData: true });
      hold(); return null`);
    await sleep(300);
    assert.equal(await app.title(), 'Page title 42');
    assert.match(xWindowTree(), /"Mivo 2\.9\.2": \("mivo" "Mivo"\)\s+800x600/);
    assert.doesNotMatch(xWindowTree(), /Page title 42/);
    // The root can stand empty while the workspace's module loads (its fallback is empty; seconds on a loaded machine).
    await until(() => app.script(`return document.getElementById('root').childElementCount > 0`), 'the page drawn after its modules loaded');
    const page = await app.script(`
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.append(s);
      return {
        lang: document.documentElement.lang,
        modules: [...document.querySelectorAll('script[type=module]')].map((x) => x.src),
        rendered: document.getElementById('root').childElementCount > 0,
        inlineRan: window.__inlineRan === true,
        secure: isSecureContext, subtle: typeof crypto.subtle,
      };`);
    assert.equal(page.lang, 'zh-CN');
    assert.ok(page.modules.every((u) => u.startsWith('mivo://app/assets/')), page.modules.join());
    assert.equal(page.rendered, true);
    assert.equal(page.inlineRan, false, 'inline script must be refused by the policy');
    assert.equal(page.secure, true);
    assert.equal(page.subtle, 'object');

    // Routes answer with the page; storage is written for the next run.
    await app.script(`localStorage.setItem('mivo-desktop-test', 'kept'); return null`);

    // http(s) leaves through the opener as one argument; the window stays.
    await app.script(`window.open('https://example.com/a b?x=1&y=2'); return null`);
    await app.script(`location.href = 'http://example.com/next'; return null`);
    let lines = [];
    await until(async () => (lines = await readFile(log, 'utf8').then((t) => t.trim().split('\n'), () => [])).length >= 4, 'both hand-offs to the opener');
    assert.deepEqual(lines, ['1', 'https://example.com/a%20b?x=1&y=2', '1', 'http://example.com/next']);
    assert.equal(await app.url(), 'mivo://app/index.html');
    assert.equal(await app.close(), 0);

    const dataDir = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio');
    assert.equal((await stat(dataDir)).mode & 0o777, 0o700);

    const again = await startDesktop({ profile, url: 'mivo://app/projects/p-1' });
    assert.deepEqual(await again.script(`return [document.documentElement.lang, !!document.getElementById('root')]`), ['zh-CN', true]);
    assert.equal(await again.script(`return localStorage.getItem('mivo-desktop-test')`), 'kept');
    assert.equal(await again.close(), 0);
  } finally {
    await profile.remove();
  }
});
