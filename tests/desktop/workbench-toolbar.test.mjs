// The workbench of a generated picture in the real window, narrow enough that its tool strip
// takes two rows, at GDK_SCALE 1 and 2: in crop mode the crop controls lie below the strip,
// and every tool and every ratio button takes a real click where it shows.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { addNode, helpers, hydrated, nodeMedium, openImageWorkbench, runNode, workspaceOf } from './support/canvasMedia.mjs';
import { makeProfile, setWindowSize, startDesktop, until } from './support/desktop.mjs';

/** The buttons of a part whose centre another element covers, and the part's box. */
const coveredButtons = (app, selector) =>
  app.script(`const root = document.querySelector(arguments[0]); if (!root) return null;
    const r = root.getBoundingClientRect();
    const covered = [...root.querySelectorAll('button')].filter((b) => { const q = b.getBoundingClientRect();
      const x = q.left + q.width / 2, y = q.top + q.height / 2;
      // Buttons scrolled out of a strip are not shown: only those inside the part count.
      if (x < r.left || x > r.right || y < r.top || y > r.bottom) return false;
      const hit = document.elementFromPoint(x, y); return !hit || !b.contains(hit); }).map((b) => b.title || b.textContent.trim());
    return { covered, box: [r.left, r.top, r.right, r.bottom].map(Math.round) };`, [selector]);

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`the crop controls leave the workbench's two-row tool strip free (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const service = await accountService();
    const profile = await makeProfile();
    let app = null;
    try {
      profile.account = await service.register();
      const workspace = workspaceOf(profile);
      mkdirSync(join(workspace, 'wb'), { recursive: true });
      writeFileSync(join(workspace, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'wb', name: '工作台' }], currentProjectId: 'wb', version: '2.8.1' }));
      writeFileSync(join(workspace, 'wb', 'project.json'), JSON.stringify({ nodes: [], edges: [], historyItems: [], viewport: { zoom: 0.8, centerX: 0, centerY: 0 } }));
      app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
      await hydrated(app);
      if (gdkScale === 1) await setWindowSize(app, 800, 600);
      await app.script(helpers);
      const spot = await app.script(`const r = __t.q('[data-testid="canvas-stage"]').getBoundingClientRect(); return [r.left + r.width * 0.45, r.top + r.height * 0.45].map(Math.round)`);
      const id = await addNode(app, 'image', ...spot);
      await runNode(app, id, '山间的小木屋');
      await until(() => nodeMedium(app, id), 'the generated picture', 120000);

      // The strip is what is checked here, not the double press: press again until the workbench shows.
      await openImageWorkbench(app, id);
      await until(() => app.click('[data-workbench-tool="裁切"]'), 'a click on the crop tool');
      await until(() => app.script(`return !!__t.q('[data-testid="image-crop-controls"]')`), 'the crop controls');
      const rows = await app.script(`return new Set([...__t.q('[data-testid="media-workbench-tools"]').querySelectorAll('button')].map((b) => Math.round(b.getBoundingClientRect().top))).size`);
      assert.ok(rows >= 2, `the strip takes ${rows} row(s) at this width`);

      const strip = await until(() => coveredButtons(app, '[data-testid="media-workbench-tools"]'), 'the tool strip');
      const crop = await until(() => coveredButtons(app, '[data-testid="image-crop-controls"]'), 'the crop controls');
      assert.deepEqual(strip.covered, [], `tools covered: strip ${strip.box}, crop controls ${crop.box}`);
      assert.deepEqual(crop.covered, []);
      assert.ok(crop.box[1] >= strip.box[3], `the crop controls (${crop.box}) lie below the strip (${strip.box})`);
      // A real click on the last tool of the second row: 关闭 ends the workbench.
      await until(() => app.click('[data-workbench-tool="关闭"]'), 'a click on 关闭');
      await until(() => app.script(`return !__t.q('[data-testid="media-workbench"]')`), 'the workbench closed');
      assert.equal(await app.close(), 0);
      app = null;
    } finally {
      await app?.close();
      await profile.remove();
    }
  });
}
