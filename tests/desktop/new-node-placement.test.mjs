// Nodes the workbench adds land where the user sees them: a picture the local service
// generated, saved twice from one workbench with 保存为新节点, gives two nodes inside the
// visible canvas, clear of the rail, the logo, the points pill and the zoom bar, and clear of
// each other. The picture's node sits near the top right, where the second one used to go
// up under the points pill. A view with no free room left still gets the new node inside it.
// Run at GDK_SCALE 1 and 2.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { helpers, hydrated, nodeIds, nodeImage, placedNodes, runNode, workspaceOf } from './support/canvasMedia.mjs';
import { makeProfile, setWindowSize, startDesktop, until } from './support/desktop.mjs';

function writeProject(profile, { nodes = [], zoom = 1 } = {}) {
  const workspace = workspaceOf(profile);
  mkdirSync(join(workspace, 'place'), { recursive: true });
  writeFileSync(join(workspace, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'place', name: '摆放' }], currentProjectId: 'place', version: '2.8.1' }));
  writeFileSync(join(workspace, 'place', 'project.json'), JSON.stringify({ nodes, edges: [], historyItems: [], viewport: { zoom, centerX: 0, centerY: 0 } }));
}

// The app on the profile's project in a 1280×800 window, with the add panel's `kind` entry clicked.
async function addFromPanel(profile, gdkScale, kind) {
  const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
  try {
    await hydrated(app);
    await setWindowSize(app, 1280, 800);
    await app.script(helpers);
    await app.script(`__t.q('[data-testid="rail-add-node"]').click(); return null;`);
    await until(() => app.script(`const b = __t.q('[data-testid="add-node-' + arguments[0] + '"]'); if (b) b.click(); return !!b;`, [kind]), `the ${kind} entry`);
    return app;
  } catch (error) {
    await app.close();
    throw error;
  }
}

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`two workbench results from one picture land inside the visible canvas, clear of the chrome (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    let app = null;
    try {
      writeProject(profile);
      // An image node from the rail's panel, dragged near the top right of the window.
      app = await addFromPanel(profile, gdkScale, 'image');
      const image = await until(async () => (await nodeIds(app))[0] ?? null, 'the image node');
      await until(() => app.script(`const box = __t.q('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
        const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2, tx = innerWidth * 0.78, ty = innerHeight * 0.28;
        if (Math.hypot(tx - x, ty - y) < 20) return true;
        __t.mouse(box, 'mousedown', x, y); for (let i = 1; i <= 4; i++) __t.mouse(document, 'mousemove', x + (tx - x) * i / 4, y + (ty - y) * i / 4);
        __t.mouse(document, 'mouseup', tx, ty); return false;`, [image]), 'the image node near the top right');
      await runNode(app, image, '窗台上的橘猫');
      await until(() => nodeImage(app, image), 'the generated picture in its node', 120000);

      // The workbench: a brush stroke, then 保存为新节点 twice.
      await app.script(`const box = __t.q('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
        const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
        for (let i = 0; i < 2; i++) { __t.mouse(box, 'mousedown', x, y); __t.mouse(box, 'mouseup', x, y); } return null;`, [image]);
      await until(() => app.script(`return !!__t.q('[data-workbench-tool="保存为新节点"]')`), 'the workbench');
      await until(() => app.script(`const b = __t.q('[data-testid="media-workbench-left-rail"] button[title="画笔"]'); if (b) b.click(); return !!b;`), 'the brush');
      const area = await app.script(`const r = __t.q('[data-testid="media-workbench-image"]').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }`);
      const at = (fx) => ({ x: Math.round(area.left + area.width * fx), y: Math.round(area.top + area.height / 2) });
      await app.wd('POST', `/session/${app.sessionId}/actions`, { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', origin: 'viewport', ...at(0.2), duration: 0 }, { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', origin: 'viewport', ...at(0.8), duration: 150 }, { type: 'pointerUp', button: 0 }] }] });
      const before = await nodeIds(app);
      for (let n = 1; n <= 2; n++) {
        await until(() => app.script(`const b = __t.q('[data-workbench-tool="保存为新节点"]'); if (!b || b.disabled) return false; b.click(); return true;`), `the save-as-node tool (${n})`);
        await until(async () => (await nodeIds(app)).length === before.length + n, `new node ${n}`, 60000)
          .catch(async (e) => { throw new Error(`${e.message}; toasts: ${JSON.stringify(await app.script('return __t.toasts()'))}`); });
      }
      await app.script(`const b = __t.q('[data-workbench-tool="关闭"]'); if (b) b.click(); return null;`);
      await until(() => app.script(`return !__t.q('[data-media-workbench-root="true"]')`), 'the workbench to close');

      const made = (await nodeIds(app)).filter((id) => !before.includes(id));
      const placed = await placedNodes(app, made, [['the source', `[data-testid="canvas-node"][data-node-id="${image}"] [data-testid="canvas-node-box"]`]]);
      console.log(`GDK_SCALE=${gdkScale}: the workbench results at ${JSON.stringify(placed)}`);
      assert.equal(placed.length, 2);
      for (const p of placed) assert.ok(p.inside && !p.under.length, JSON.stringify(placed));
      const [a, b] = placed.map((p) => p.n);
      assert.ok(!(a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]), `the two results overlap: ${JSON.stringify(placed)}`);
      assert.equal(await app.close(), 0);
      app = null;
    } finally {
      await app?.close();
      await profile.remove();
    }
  });
}

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`a node added where the view has no free room still lands inside it, clear of the chrome (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    let app = null;
    try {
      // Zoomed in on one node: every free place lies outside the view (it went to x 934–1446 in a 1280 px window).
      writeProject(profile, { nodes: [{ id: 'wide', type: 'text', x: 0, y: 0, width: 320, height: 180, name: '近景', content: '' }], zoom: 1.6 });
      app = await addFromPanel(profile, gdkScale, 'text');
      const made = await until(async () => {
        const ids = (await nodeIds(app)).filter((id) => id !== 'wide');
        return ids.length ? ids : null;
      }, 'the new node');
      const placed = await placedNodes(app, made);
      console.log(`GDK_SCALE=${gdkScale}: the added node at ${JSON.stringify(placed)}`);
      assert.equal(placed.length, 1);
      assert.ok(placed[0].inside && !placed[0].under.length, JSON.stringify(placed));
      assert.equal(await app.close(), 0);
      app = null;
    } finally {
      await app?.close();
      await profile.remove();
    }
  });
}
