// The window as it first appears, and the glyphs the views use, in the real window.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeProfile, APP_URL, sleep, startDesktop, until, xWindowTree } from './support/desktop.mjs';

const windowId = () => xWindowTree().match(/(0x[0-9a-f]+) "Mivo 2\.9\.2"/)?.[1];

/** Mean brightness (0 black … 1 white) of a screenshot of the window, or null when it cannot be taken. */
function brightness(id, file) {
  try {
    execFileSync('import', ['-window', id, file], { stdio: 'ignore', timeout: 5000 });
    return Number(execFileSync('convert', [file, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }));
  } catch {
    return null;
  }
}

test('the window never shows a white frame: before the page, while it loads, after the first paint', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  const shots = await mkdtemp(join(tmpdir(), 'mivo-shots-'));
  try {
    const app = await startDesktop({ profile, url: null });
    const id = await until(windowId, 'the window');
    await sleep(300);
    const frames = [['before the page', brightness(id, join(shots, 'blank.png'))]];
    const loading = app.navigate(APP_URL);
    let done = false;
    loading.finally(() => (done = true));
    for (let i = 0; !done && i < 40; i++) {
      frames.push([`loading ${i}`, brightness(id, join(shots, `load-${i}.png`))]);
      await sleep(10); // the shots are synchronous: let the load's answer in
    }
    await loading;
    // A fresh profile is signed out: its first view is the sign-in card over the workspace.
    await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"], [data-testid="sign-in-card"]')`), 'the first view');
    await sleep(300);
    frames.push(['after the first paint', brightness(id, join(shots, 'painted.png'))]);
    const taken = frames.filter(([, b]) => b !== null);
    assert.ok(taken.length >= 2, 'screenshots of the window');
    assert.deepEqual(taken.filter(([, b]) => b > 0.3).map(([name, b]) => `${name}: ${b.toFixed(2)}`), []);
    assert.equal(await app.close(), 0);
  } finally {
    await rm(shots, { recursive: true, force: true });
    await profile.remove();
  }
});

test('every symbol the views use renders as a glyph, the emoji in colour', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await startDesktop();
  try {
    const result = await app.script(`
      const width = (text) => { const s = document.createElement('span'); s.style.cssText = 'font-size:40px;position:fixed;left:0;top:0;white-space:pre';
        s.textContent = text; document.body.appendChild(s); const w = s.getBoundingClientRect().width; s.remove(); return w; };
      // Code points no font has: what a missing glyph looks like here.
      const missing = [width('\\u0378'), width('\\u{E01EF}'), width('\\u{10FFFD}')];
      const glyphs = ['✅', '⌘', '⇧', '⌫', '→', '↔', '★'];
      const boxes = glyphs.filter((g) => { const w = width(g); return w === 0 || missing.some((m) => Math.abs(m - w) < 0.5); });
      const probe = document.createElement('span'); probe.id = 'emoji-probe'; probe.textContent = '✅';
      probe.style.cssText = 'font-size:64px;position:fixed;left:40px;top:40px;z-index:2147483647;background:#fff;color:#000;line-height:1';
      document.body.appendChild(probe);
      return { boxes };`);
    assert.deepEqual(result.boxes, [], 'symbols drawn as empty boxes');
    // The page's own pixels of the emoji, as the engine painted them; a busy machine may paint it a frame later.
    const box = await app.script(`const r = document.getElementById('emoji-probe').getBoundingClientRect(); return [r.width, r.height, r.left, r.top].map(Math.round)`);
    const dir = await mkdtemp(join(tmpdir(), 'mivo-emoji-'));
    try {
      let green = 0;
      for (let shot = 0; shot < 5 && !(green > 0.05); shot += 1) {
        if (shot) await sleep(400);
        const png = await app.screenshot();
        await writeFile(join(dir, 'emoji.png'), Buffer.from(png, 'base64'));
        if (process.env.MIVO_KEEP_SHOT) await writeFile(process.env.MIVO_KEEP_SHOT, Buffer.from(png, 'base64'));
        green = Number(execFileSync('convert', [join(dir, 'emoji.png'), '-crop', `${box[0]}x${box[1]}+${box[2]}+${box[3]}`, '+repage', '-fx', 'g > r + 0.12 && g > b + 0.2 ? 1 : 0', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }));
      }
      assert.ok(green > 0.05, `✅ is drawn in colour (${(green * 100).toFixed(1)} % green)`);
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  } finally {
    assert.equal(await app.close(), 0);
  }
});
