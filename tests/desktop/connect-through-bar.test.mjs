// A connection drawn from a low node whose prompt bar opened above it, covering the node
// above: the drag passes through the bar and joins the two nodes.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { clickUntil, makeProfile, pointer, startDesktop, until } from './support/desktop.mjs';
import { seedProject } from './support/oneNode.mjs';

const box = (id) => `[data-testid="canvas-node"][data-node-id="${id}"] [data-testid="canvas-node-box"]`;

for (const scale of ['1', '2']) {
  test(`a connection dragged from a low node at GDK_SCALE ${scale} ends on the node its prompt bar covers`, { timeout: E2E_TIMEOUT_MS }, async () => {
    // The window's height first, in a profile of its own; then, at zoom 0.5, the low node's
    // bottom near the window's bottom and the upper node right above it.
    const probe = await makeProfile();
    let height;
    try {
      const first = await startDesktop({ profile: probe, env: { GDK_SCALE: scale } });
      height = await until(() => first.script('return innerHeight'), 'the window height');
      await first.close();
    } finally {
      await probe.remove();
    }
    const profile = await makeProfile();
    const { projectFile } = seedProject(profile, []);
    try {
      const worldY = (screenY) => (screenY - height / 2) / 0.5;
      const low = { id: 'low', type: 'text', x: 0, y: worldY(height - 70), content: '下面', width: 240, height: 160 };
      const up = { id: 'up', type: 'text', x: 120, y: worldY(height - 170), content: '上面', width: 240, height: 160 };
      writeFileSync(projectFile, JSON.stringify({ nodes: [low, up], edges: [], historyItems: [], viewport: { zoom: 0.5, centerX: 0, centerY: 0 } }));
      const app = await startDesktop({ profile, env: { GDK_SCALE: scale } });
      await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]') && !!document.querySelector(arguments[0])`, [box('up')]), 'the seeded nodes');
      await clickUntil(app, box('low'), () => app.script(`return !!document.querySelector('[data-node-id="low"] [data-testid="canvas-node-prompt-bar"]')`), "the low node's prompt bar");
      // The bar stands above its node and covers part of the upper node: the fault's setting.
      const spot = await until(() => app.script(`const bar = document.querySelector('[data-node-id="low"] [data-testid="canvas-node-prompt-bar"]').getBoundingClientRect();
        const node = document.querySelector(arguments[0]).getBoundingClientRect();
        const low = document.querySelector(arguments[1]).getBoundingClientRect();
        if (bar.bottom > low.top) return null;
        const left = Math.max(bar.left, node.left) + 6, right = Math.min(bar.right, node.right) - 6;
        const top = Math.max(bar.top, node.top) + 6, bottom = Math.min(bar.bottom, node.bottom) - 6;
        if (right <= left || bottom <= top) return null;
        const x = Math.round((left + right) / 2), y = Math.round((top + bottom) / 2);
        return document.elementFromPoint(x, y)?.closest('[data-testid="canvas-node-prompt-bar"]') ? [x, y] : null;`, [box('up'), box('low')]), 'the bar above the low node, over the upper node', 10000);
      const handle = await app.script(`const r = document.querySelector('[data-node-id="low"] [data-testid="canvas-node-handle-right"]').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`);
      await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x: handle[0], y: handle[1], duration: 0 }, { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', origin: 'viewport', x: Math.round((handle[0] + spot[0]) / 2), y: Math.round((handle[1] + spot[1]) / 2), duration: 120 },
        { type: 'pointerMove', origin: 'viewport', x: spot[0], y: spot[1], duration: 120 }, { type: 'pointerUp', button: 0 }]);
      const edges = await until(() => {
        let e;
        try {
          e = JSON.parse(readFileSync(projectFile, 'utf8')).edges;
        } catch (error) {
          // Between a save's two renames project.json is briefly not there.
          if (error.code === 'ENOENT') return null;
          throw error;
        }
        return e.length ? e : null;
      }, 'the new edge on disk');
      assert.deepEqual(edges.map((e) => [e.source, e.target]), [['low', 'up']]);
      const toasts = await app.script(`return document.body.innerText.includes('节点不能连接到自身')`);
      assert.equal(toasts, false, 'no self-connection toast');
      // Afterwards the bar takes the pointer again.
      assert.ok(await app.script(`const bar = document.querySelector('[data-node-id="low"] [data-testid="canvas-node-prompt-bar"]'); return !bar || getComputedStyle(bar).pointerEvents !== 'none'`));
      assert.equal(await app.close(), 0);
    } finally {
      await profile.remove();
    }
  });
}
