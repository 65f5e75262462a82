// A second portable export starts its save dialog in the folder that holds the first
// one (not inside the first export), through the real product menu and export command.
// A cancelled export before them writes nothing into the project's assets.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, startDesktop, until } from './support/desktop.mjs';

const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const filesUnder = (dir) => (existsSync(dir) ? readdirSync(dir, { recursive: true }).map(String).sort() : []);

test('a cancelled portable export writes nothing; the second opens beside the first', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  const dir = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
  mkdirSync(join(dir, 'trip'), { recursive: true });
  writeFileSync(join(dir, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'trip', name: '旅行' }], currentProjectId: 'trip', version: '2.8.1' }));
  writeFileSync(join(dir, 'trip', 'project.json'), JSON.stringify({ nodes: [{ id: 't1', type: 'text', x: 0, y: 0, name: '文本', content: '出发' }, { id: 'p1', type: 'image', x: 400, y: 0, name: '图片', content: pixel }], edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } }));
  const out = join(profile.env.HOME, 'exports');
  mkdirSync(out, { recursive: true });
  const script = join(profile.dir, 'dialogs.json');
  writeFileSync(script, JSON.stringify([null, join(out, 'first.mivoproject'), null]));
  const app = await startDesktop({ profile, env: { MIVO_TEST_DIALOG_SCRIPT: script } });
  const exportOnce = () => app.script(`const q = (s) => document.querySelector(s);
    if (!q('[data-testid="product-menu"]')) q('[data-testid="rail-mivo-menu"]').click();
    return null;`).then(() => until(() => app.script(`const q = (s) => document.querySelector(s);
      if (!q('[data-testid="product-menu-save-panel"]')) { q('[data-testid="product-menu-save-toggle"]')?.click(); return false; }
      const b = [...document.querySelectorAll('[data-testid="product-menu-save-panel"] button')].find((e) => e.textContent.trim() === '保存完整工程文件夹');
      if (!b) return false; b.click(); return true;`), 'the export button'));
  try {
    await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"] [data-node-id="t1"]')`), 'the project', 120000);
    const saves = () => {
      try {
        return readFileSync(`${script}.log`, 'utf8').trim().split('\n').map((l) => JSON.parse(l)).filter((l) => l.kind === 'save');
      } catch {
        return [];
      }
    };
    const assets = join(dir, 'trip', 'assets');
    const before = filesUnder(assets);
    await exportOnce();
    await until(() => saves().length === 1, 'the cancelled save dialog');
    assert.deepEqual(filesUnder(assets), before);
    await exportOnce();
    await until(() => existsSync(join(out, 'first.mivoproject', 'project.json')), 'the first export on disk', 60000);
    assert.ok(filesUnder(join(out, 'first.mivoproject', 'assets')).some((f) => f.endsWith('.png')), 'the carried picture in the export');
    await until(() => app.script(`return [...document.querySelectorAll('[data-testid="toast"]')].some((t) => t.textContent.includes('大型便携工程文件夹已保存'))`), 'the saved notice');
    await exportOnce();
    await until(() => saves().length === 3, 'the second save dialog');
    const [cancelled, first, second] = saves();
    assert.equal(cancelled.options.defaultPath, '旅行.mivoproject');
    assert.equal(first.options.defaultPath, '旅行.mivoproject');
    assert.equal(second.options.defaultPath, join(out, '旅行.mivoproject'));
    assert.equal(await app.close(), 0);
  } finally {
    await app.close().catch(() => undefined);
    await profile.remove();
  }
});
