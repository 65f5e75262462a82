// runs alone: the real-mouse drags time a key typed right after the press against a busy page.
// A selection dragged in the real window: the moved views travel as one layer and come back
// to their places in the node list, with their text and editors as they were.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { makeProfile, pointer, startDesktop, until } from './support/desktop.mjs';
import { seedProject } from './support/oneNode.mjs';

const text = (id, x, y, content) => ({ id, type: 'text', x, y, content, width: 240, height: 160 });

const centre = (app, sel) =>
  app.script(`const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`, [sel]);
const box = (id) => `[data-testid="canvas-node"][data-node-id="${id}"] [data-testid="canvas-node-box"]`;

for (const scale of ['1', '2']) {
  test(`two selected nodes dragged at GDK_SCALE ${scale} move together, stay in the node list and keep their text`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    const { saved } = seedProject(profile, [text('a', -250, -120, '第一段'), text('b', 50, -120, '第二段'), text('c', 120, 140, '不动')]);
    try {
      const app = await startDesktop({ profile, env: { GDK_SCALE: scale } });
      await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]') && !!document.querySelector(arguments[0])`, [box('b')]), 'the seeded nodes');
      const a = await centre(app, box('a'));
      const b = await centre(app, box('b'));
      // A click on one, a Shift click on the other.
      await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x: a[0], y: a[1], duration: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
      await pointer(app, [{ type: 'pause', duration: 0 }, { type: 'pointerMove', origin: 'viewport', x: b[0], y: b[1], duration: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause', duration: 0 }],
        [{ type: 'keyDown', value: '\uE008' }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: '\uE008' }]);
      await until(async () => (await app.script(`return document.querySelectorAll('[data-testid="canvas-node"][data-selected="true"]').length`)) === 2, 'two nodes selected', 10000);
      const order = () => app.script(`const c = document.querySelector('[data-testid="canvas-node-container"]'); return [...c.children].map((e) => e.dataset.nodeId ?? e.tagName)`);
      const before = await order();
      // The drag, in steps, with a look at the DOM half-way.
      const moves = [];
      for (let i = 1; i <= 8; i += 1) moves.push({ type: 'pointerMove', origin: 'viewport', x: a[0] + 20 * i, y: a[1] + 10 * i, duration: 30 });
      await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x: a[0], y: a[1], duration: 0 }, { type: 'pointerDown', button: 0 }, ...moves]);
      const during = await app.script(`const c = document.querySelector('[data-testid="canvas-node-container"]'); return document.querySelectorAll('[data-testid="canvas-node"]').length + ':' + c.querySelectorAll('[data-testid="canvas-node"]').length`);
      assert.equal(during, '3:3', 'every view is inside the node container while the drag lasts');
      await pointer(app, [{ type: 'pointerUp', button: 0 }]);
      assert.deepEqual(await order(), before, 'the views are back in their places, nothing left of the layer');
      const on = await until(() => {
        const s = saved();
        return s && s.a.x !== -250 ? s : null;
      }, 'the moved nodes on disk');
      const dx = on.a.x + 250;
      const dy = on.a.y + 120;
      assert.ok(dx > 0 && dy > 0, `moved right and down: ${dx}, ${dy}`);
      assert.deepEqual([on.b.x, on.b.y], [50 + dx, -120 + dy], 'the second node moved with the first');
      assert.deepEqual([on.c.x, on.c.y], [120, 140], 'the node outside the selection stayed');
      const texts = await app.script(`return ['a', 'b', 'c'].map((id) => document.querySelector('[data-node-id="' + id + '"]').textContent.includes({ a: '第一段', b: '第二段', c: '不动' }[id]))`);
      assert.deepEqual(texts, [true, true, true]);
      // A second drag of the same selection works as the first.
      const a2 = await centre(app, box('a'));
      await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x: a2[0], y: a2[1], duration: 0 }, { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', origin: 'viewport', x: a2[0] - 60, y: a2[1], duration: 120 }, { type: 'pointerUp', button: 0 }]);
      const again = await until(() => {
        const s = saved();
        return s && s.a.x !== on.a.x ? s : null;
      }, 'the second move on disk');
      assert.equal(again.b.x - again.a.x, 300, 'still moved together');
      assert.deepEqual(await order(), before);
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}

// The real mouse, through the toolkit: a key typed right after the press waits for the page to
// have the press, and the moves after it wait behind that key; none of them may stay behind.
for (const scale of ['1', '2']) {
  test(`a node dragged with the real mouse at GDK_SCALE ${scale}, a key typed right after the press, moves the whole way`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    const { saved } = seedProject(profile, [text('a', -250, -120, '第一段'), text('c', 120, 140, '不动')]);
    try {
      const app = await startDesktop({ profile, env: { GDK_SCALE: scale } });
      await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]') && !!document.querySelector(arguments[0])`, [box('a')]), 'the seeded nodes');
      const [x, y] = await app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round((r.left + r.width / 2) * devicePixelRatio), Math.round((r.top + 20) * devicePixelRatio)]`, [box('a')]);
      // The page busy on the first move over the node: the press waits in WebKit, the key and the moves in the window.
      await app.script(`document.querySelector(arguments[0]).addEventListener('mousemove', () => { const t = performance.now(); while (performance.now() - t < 1000); }, { once: true }); return null;`, [box('a')]);
      const xdo = (...args) => execFileSync('xdotool', args.map(String));
      xdo('mousemove', x, y, 'mousedown', 1, 'key', 'shift');
      for (let i = 1; i <= 8; i += 1) xdo('mousemove', x + 20 * i, y + 10 * i);
      xdo('mouseup', 1);
      // Saves may come while it moves: the last one has it where the pointer let go.
      const whole = [-250 + 160 / Number(scale), -120 + 80 / Number(scale)];
      let last = null;
      await until(() => {
        const s = saved();
        last = s && [s.a.x, s.a.y];
        return !!last && last[0] === whole[0] && last[1] === whole[1];
      }, 'the node on disk where the pointer let go').catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}
