// The workspace binds no Escape outside a connection drag: Escape, pressed as an X key in the
// real window, leaves the product menu, the rail's add-node panel and the canvas's add-node menu
// open; each closes the way it does, by a real click (its rail button again, the empty canvas);
// typed into the product menu's name field Escape only ends the edit. Run at GDK_SCALE 1 and 2.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { helpers, hydrated } from './support/canvasMedia.mjs';
import { makeProfile, pointer, screenCentre, setWindowSize, startDesktop, until, xWindowTree } from './support/desktop.mjs';

const windowId = () => {
  const id = xWindowTree().match(/(0x[0-9a-f]+) "Mivo 2\.9\.2"/)?.[1];
  assert.ok(id, 'the window');
  return id;
};

/** Escape as an X key; resolves once the page has had its release and drawn a frame after it. */
async function escape(app) {
  await app.script(`window.__escapes = 0; if (!window.__escapeWatch) { window.__escapeWatch = true;
    addEventListener('keyup', (e) => { if (e.key === 'Escape') requestAnimationFrame(() => requestAnimationFrame(() => { window.__escapes += 1; })); }, true); } return null;`);
  execFileSync('xdotool', ['windowfocus', '--sync', windowId(), 'key', 'Escape']);
  await until(() => app.script('return window.__escapes > 0'), 'the page handled Escape');
}

/** A real click (X pointer) at the middle of the element, or at a point of the canvas. */
async function click(app, selector, at) {
  const [x, y] = at ?? (await screenCentre(app, selector));
  execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
}

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`Escape leaves the product menu and the add-node menus open; their own clicks close them (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
    try {
      await hydrated(app);
      await setWindowSize(app, 1280, 800);
      await app.script(helpers);
      const shown = (testId) => app.script(`return !!__t.q('[data-testid="${testId}"]')`);
      // An empty point of the canvas, in X pixels (the stage's middle right).
      const empty = await app.script(`const r = __t.q('[data-testid="canvas-stage"]').getBoundingClientRect(); return [r.left + r.width * 0.7, r.top + r.height * 0.55, devicePixelRatio]`);
      const emptyAt = [Math.round(empty[0] * empty[2]), Math.round(empty[1] * empty[2])];
      const railButton = (testId) => app.script(`__t.q('[data-testid="${testId}"]').click(); return null;`);
      const cases = [
        ['product-menu', () => railButton('rail-mivo-menu'), () => click(app, '[data-testid="rail-mivo-menu"]')],
        ['add-node-panel', () => railButton('rail-add-node'), () => click(app, '[data-testid="rail-add-node"]')],
        ['canvas-add-node-menu', () => pointer(app, [{ type: 'pointerMove', origin: 'viewport', x: Math.round(empty[0]), y: Math.round(empty[1]), duration: 0 },
          { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]),
        // A click on the empty canvas away from the menu.
        () => click(app, null, [Math.round(emptyAt[0] * 0.6), Math.round(emptyAt[1] * 0.6)])],
      ];
      for (const [testId, open, close] of cases) {
        await until(async () => (await shown(testId)) || (await open(), await shown(testId)), `the ${testId}`);
        await escape(app);
        assert.equal(await shown(testId), true, `the ${testId} after Escape`);
        await close();
        await until(async () => !(await shown(testId)), `the ${testId} closed by its click`);
      }

      // In the product menu's name field Escape ends the edit; the menu stays.
      await until(async () => (await shown('product-menu')) || (await railButton('rail-mivo-menu'), await shown('product-menu')), 'the product menu again');
      await until(async () => (await app.script(`const f = __t.q('[data-testid="product-menu-name-input"]'); return !!f && document.activeElement === f`)) ||
        (await app.click('[data-testid="product-menu-name"]'), false), 'the name field');
      await escape(app);
      await until(() => app.script(`return !__t.q('[data-testid="product-menu-name-input"]')`), 'the name field closed by Escape');
      assert.equal(await shown('product-menu'), true);
      await escape(app);
      assert.equal(await shown('product-menu'), true, 'the product menu after a second Escape');
      assert.equal(await app.close(), 0);
    } finally {
      await app.close();
      await profile.remove();
    }
  });
}
