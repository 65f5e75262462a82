// runs alone: real X clicks (a double click 90 ms apart) and waits timed after them.
// Presses on grouped nodes with the real mouse (xdotool, through the toolkit): a right click
// on a member leaves nothing following the pointer, and a double click on a grouped drawing
// node opens its board.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { makeProfile, sleep, startDesktop, until } from './support/desktop.mjs';
import { seedProject } from './support/oneNode.mjs';

const text = (id, x, y, groupId) => ({ id, type: 'text', x, y, content: id, width: 240, height: 160, groupId });
const box = (id) => `[data-testid="canvas-node"][data-node-id="${id}"] [data-testid="canvas-node-box"]`;

for (const scale of ['1', '2']) {
  test(`a right click on a grouped node at GDK_SCALE ${scale} leaves the group in place; a double click on a grouped drawing node opens its board`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    const { saved } = seedProject(profile, [
      text('a', -260, -140, 'g1'),
      text('b', 40, -140, 'g1'),
      { id: 'd', type: 'doodle', x: -200, y: 170, width: 240, height: 160, groupId: 'g2' },
      text('e', 100, 170, 'g2'),
    ]);
    try {
      const app = await startDesktop({ profile, env: { GDK_SCALE: scale } });
      await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]') && !!document.querySelector(arguments[0])`, [box('e')]), 'the seeded nodes');
      // Under Xvfb the window has no frame: screen pixels are page pixels times the device ratio.
      const ratio = await app.script('return devicePixelRatio');
      const at = async (id) => {
        const [x, y] = await app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]`, [box(id)]);
        return [Math.round(x * ratio), Math.round(y * ratio)];
      };
      const place = (id) => app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top)]`, [box(id)]);
      const xdo = (...args) => execFileSync('xdotool', args.map(String));

      const [ax, ay] = await at('a');
      const before = [await place('a'), await place('b')];
      xdo('mousemove', ax, ay, 'click', 1);
      await until(async () => (await app.script(`return document.querySelectorAll('[data-testid="canvas-node"][data-selected="true"]').length`)) === 2, 'the group selected');
      await sleep(600);
      xdo('click', 3);
      await sleep(400);
      // No button held now: the pointer wanders off in steps.
      for (let i = 1; i <= 6; i += 1) {
        xdo('mousemove', ax + 30 * i * ratio, ay + 15 * i * ratio);
        await sleep(60);
      }
      await sleep(500);
      assert.deepEqual([await place('a'), await place('b')], before, 'the group stays where it was');
      assert.deepEqual([saved().a.x, saved().a.y, saved().b.x], [-260, -140, 40], 'and on disk');
      // A left drag afterwards still moves the whole group.
      xdo('mousemove', ax, ay, 'mousedown', 1);
      for (let i = 1; i <= 5; i += 1) {
        xdo('mousemove', ax + 12 * i * ratio, ay);
        await sleep(50);
      }
      xdo('mouseup', 1);
      const moved = await until(() => {
        const s = saved();
        return s && s.a.x !== -260 ? s : null;
      }, 'the dragged group on disk');
      assert.equal(moved.b.x - moved.a.x, 300, 'the members moved together');
      assert.ok(moved.a.x > -260, `moved right: ${moved.a.x}`);

      // The grouped drawing node: a double click opens the board.
      const [dx, dy] = await at('d');
      xdo('mousemove', dx, dy, 'click', 1);
      await sleep(700);
      xdo('click', '--repeat', 2, '--delay', 90, 1);
      await until(() => app.script(`return !!document.querySelector('[data-testid="storyboard-board"]')`), 'the board of the grouped drawing node', 15000);
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}
