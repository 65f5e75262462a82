// A working session in the real window with media the local service generates: a
// picture and a video made, a clip trimmed and a still frame taken in the workbench,
// the project saved as .mivo and then as a portable folder, and the window used for
// 20 s more. The app is still there and ends with status 0; when it ends, the check says
// how long after which step. Run at GDK_SCALE 1 and 2.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { helpers, hydrated, menuEntry, nodeImage, nodeMedium, openTrimBar, runNode, toast, trimBarStill, trimHalfToTwo, workspaceOf } from './support/canvasMedia.mjs';
import { makeProfile, pointer, setWindowSize, startDesktop, until } from './support/desktop.mjs';

const videos = (app) => app.script(`return [...document.querySelectorAll('[data-testid="canvas-node"][data-node-type="video"] video')].map((v) => v.readyState)`);

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`the window lives on after a .mivo and a portable save in a working session (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const service = await accountService();
    const profile = await makeProfile();
    let app = null;
    let step = 'the start';
    let alive = () => true;
    try {
      profile.account = await service.register();
      const workspace = workspaceOf(profile);
      mkdirSync(join(workspace, 'gen'), { recursive: true });
      writeFileSync(join(workspace, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'gen', name: '海边' }], currentProjectId: 'gen', version: '2.8.1' }));
      writeFileSync(join(workspace, 'gen', 'project.json'), JSON.stringify({
        nodes: [{ id: 'v1', type: 'video', x: -420, y: -160, width: 320, height: 180, name: '灯塔', content: '' },
          { id: 'i1', type: 'image', x: 80, y: -160, width: 240, height: 240, name: '猫', content: '' }],
        edges: [], historyItems: [], viewport: { zoom: 0.7, centerX: 0, centerY: 0 },
      }));
      const mivoPath = join(profile.dir, '海边.mivo');
      const folder = join(profile.dir, '海边.mivoproject');
      const script = join(profile.dir, 'dialogs.json');
      writeFileSync(script, JSON.stringify([mivoPath, folder]));
      app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale), MIVO_TEST_DIALOG_SCRIPT: script } });
      const pid = app.pid();
      alive = () => {
        try {
          process.kill(pid, 0);
          return true;
        } catch {
          return false;
        }
      };
      await hydrated(app);
      await setWindowSize(app, 1280, 800);
      await app.script(helpers);
      step = 'the runs';
      await runNode(app, 'i1', '窗台上的橘猫');
      await until(() => nodeImage(app, 'i1'), 'the generated picture', 120000);
      await runNode(app, 'v1', '海边的灯塔');
      await until(() => nodeMedium(app, 'v1'), 'the generated video', 120000);

      step = 'the workbench';
      // The workbench: a still frame from the trim bar, then a clip of 0.5 s to 2.0 s.
      await openTrimBar(app, 'v1');
      await trimBarStill(app);
      await trimHalfToTwo(app);
      await until(() => app.script(`return !document.querySelector('[data-testid="media-workbench"]')`), 'the workbench closed', 120000);
      await until(async () => { const v = await videos(app); return v.length === 2 && v.every((r) => r >= 2); }, 'the clip in its node', 120000);

      step = 'the .mivo save, after the trim';
      await menuEntry(app, '保存兼容小型 .mivo');
      await until(() => existsSync(mivoPath) && readFileSync(mivoPath).length > 1000, 'the .mivo file', 300000);
      await toast(app, '^工程文件已保存$');
      step = 'the portable save';
      await menuEntry(app, '保存完整工程文件夹');
      await until(() => existsSync(join(folder, 'manifest.json')), 'the portable folder', 300000);
      await toast(app, '^大型便携工程文件夹已保存$');

      step = 'the use after the saves';
      // 20 s more of use: the videos played and paused, the pointer over the canvas.
      const end = Date.now() + 20000;
      for (let i = 0; Date.now() < end; i++) {
        assert.ok(alive(), `the app ended ${Math.round((20000 - (end - Date.now())) / 1000)} s after the portable save`);
        await app.script(`for (const v of document.querySelectorAll('[data-testid="canvas-node"] video')) { if (v.paused) v.play().catch(() => {}); else v.pause(); } return null;`);
        const [x, y] = await app.script(`const s = document.querySelector('[data-testid="canvas-stage"]').getBoundingClientRect(); return [Math.round(s.left + s.width / 2), Math.round(s.bottom - 40)]`);
        await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x, y, duration: 0 }, { type: 'pointerMove', origin: 'viewport', x: x + 40 * (i % 2 ? -1 : 1), y: y - 10, duration: 300 }]);
      }
      assert.ok(alive(), 'the app after 20 s of use');
      const status = await app.close();
      app = null;
      assert.equal(status, 0);
    } catch (e) {
      if (!alive()) throw new Error(`the app ended during ${step} (${e.message})`);
      throw e;
    } finally {
      await app?.close();
      await profile.remove();
    }
  });
}
