// Escape, pressed as an X key in the real window, closes the product menu, the rail's add-node
// panel and the canvas's add-node menu; typed into the product menu's name field it only ends
// the edit. Run at GDK_SCALE 1 and 2.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { helpers, hydrated } from './support/canvasMedia.mjs';
import { makeProfile, pointer, setWindowSize, startDesktop, until, xWindowTree } from './support/desktop.mjs';

const escape = () => {
  const window = xWindowTree().match(/(0x[0-9a-f]+) "Mivo 2\.9\.2"/)?.[1];
  assert.ok(window, 'the window');
  execFileSync('xdotool', ['windowfocus', '--sync', window, 'key', 'Escape']);
};

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`Escape closes the product menu and the add-node menus (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
    try {
      await hydrated(app);
      await setWindowSize(app, 1280, 800);
      await app.script(helpers);
      const shown = (testId) => app.script(`return !!__t.q('[data-testid="${testId}"]')`);
      const closesOnEscape = async (testId, open) => {
        await until(async () => (await shown(testId)) || (await open(), await shown(testId)), `the ${testId}`);
        escape();
        await until(async () => !(await shown(testId)), `the ${testId} closed by Escape`);
      };

      const railButton = (testId) => app.script(`__t.q('[data-testid="${testId}"]').click(); return null;`);
      await closesOnEscape('product-menu', () => railButton('rail-mivo-menu'));
      await closesOnEscape('add-node-panel', () => railButton('rail-add-node'));
      const [x, y] = await app.script(`const r = __t.q('[data-testid="canvas-stage"]').getBoundingClientRect(); return [r.left + r.width * 0.55, r.top + r.height * 0.5].map(Math.round)`);
      await closesOnEscape('canvas-add-node-menu', () => pointer(app, [{ type: 'pointerMove', origin: 'viewport', x, y, duration: 0 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]));

      // In the product menu's name field Escape ends the edit; the menu stays.
      await until(async () => (await shown('product-menu')) || (await railButton('rail-mivo-menu'), await shown('product-menu')), 'the product menu again');
      await until(async () => (await app.script(`const f = __t.q('[data-testid="product-menu-name-input"]'); return !!f && document.activeElement === f`)) ||
        (await app.click('[data-testid="product-menu-name"]'), false), 'the name field');
      escape();
      await until(() => app.script(`return !__t.q('[data-testid="product-menu-name-input"]')`), 'the name field closed by Escape');
      assert.equal(await shown('product-menu'), true);
      escape();
      await until(async () => !(await shown('product-menu')), 'the product menu closed by a second Escape');
      assert.equal(await app.close(), 0);
    } finally {
      await app.close();
      await profile.remove();
    }
  });
}
