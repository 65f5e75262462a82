// A clip trimmed from a video the local service generated, beside a generated picture and a
// still, in the real window: the project saved as .mivo and as a portable folder, each opened in
// a fresh profile, shows the clip's own picture in its node, as the source video shows its own
// and the still the frame its marker names (read from the window as X shows it, compared with
// ffmpeg's frames), on every open; the still's file is that frame to the frame. The nodes
// lie in the top left quarter of the window: at GDK_SCALE 2 the capture is cut at the screen's
// edge. Run at GDK_SCALE 1 and 2.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { generatePictureAndVideo, helpers, hydrated, menuEntry, nodeImage, nodeMedium, openInFreshProfile, openTrimBar, seedProject, showsFrame, toast, trimBarStill, trimHalfToTwo, workspaceOf } from './support/canvasMedia.mjs';
import { makeProfile, setWindowSize, startDesktop, until } from './support/desktop.mjs';
import { likestFrame, videoInfo } from './support/frames.mjs';

// Opens of each kind (more for a measurement).
const opens = Number(process.env.MIVO_CLIP_OPENS || 2);

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`a trimmed clip shows its picture after a .mivo open and a portable import (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const service = await accountService();
    const profile = await makeProfile();
    const others = [];
    try {
      profile.account = await service.register();
      const workspace = workspaceOf(profile);
      seedProject(profile, 'gen', '海边', {
        nodes: [{ id: 'v1', type: 'video', x: -300, y: -250, width: 320, height: 180, name: '灯塔', content: '' },
          { id: 'i1', type: 'image', x: -300, y: 40, width: 240, height: 240, name: '猫', content: '' }],
        viewport: { zoom: 0.5, centerX: 0, centerY: 0 },
      });
      const mivoPath = join(profile.dir, '海边.mivo');
      const folder = join(profile.dir, '海边.mivoproject');
      const script = join(profile.dir, 'dialogs.json');
      writeFileSync(script, JSON.stringify([mivoPath, folder]));
      const env = { GDK_SCALE: String(gdkScale) };
      const app = await startDesktop({ profile, env: { ...env, MIVO_TEST_DIALOG_SCRIPT: script } });
      await hydrated(app);
      await setWindowSize(app, 1280, 800);
      await app.script(helpers);
      const url = await generatePictureAndVideo(app, 'i1', 'v1');
      const source = join(profile.dir, 'source.mp4');
      writeFileSync(source, Buffer.from(await (await fetch(url)).arrayBuffer()));
      await openTrimBar(app, 'v1');
      const marked = await trimBarStill(app);
      await trimHalfToTwo(app);
      await until(() => app.script(`return !__t.q('[data-testid="media-workbench"]')`), 'the workbench closed after the clip', 120000);
      const saved = await until(() => {
        try {
          const p = JSON.parse(readFileSync(join(workspace, 'gen', 'project.json'), 'utf8'));
          return p.nodes.find((n) => n.id !== 'v1' && n.type === 'video' && n.content) ?? null;
        } catch {
          return null;
        }
      }, 'the clip saved');
      const clip = join(workspace, 'gen', saved.content);
      // The still shows the frame its marker names, give or take the two frames a playing video's shown frame and its position may be apart.
      const still = await until(() => {
        const p = JSON.parse(readFileSync(join(workspace, 'gen', 'project.json'), 'utf8'));
        return p.nodes.find((n) => n.name === '灯塔 静帧' && String(n.content).startsWith('assets/')) ?? null;
      }, 'the still saved');
      const stillAt = likestFrame(join(workspace, 'gen', still.content), source).at;
      assert.ok(Math.abs(stillAt - marked) < 2 / videoInfo(source).fps + 0.01, `the still shows ${stillAt.toFixed(3)} s, its marker says ${marked.toFixed(3)} s`);

      await menuEntry(app, '保存兼容小型 .mivo');
      await until(() => existsSync(mivoPath) && readFileSync(mivoPath).length > 1000, 'the .mivo file', 300000);
      await toast(app, '^工程文件已保存$');
      await menuEntry(app, '保存完整工程文件夹');
      await until(() => existsSync(join(folder, 'manifest.json')), 'the portable folder', 300000);
      await toast(app, '^大型便携工程文件夹已保存$');
      assert.equal(await app.close(), 0);

      const seen = [];
      for (const [answer, entry] of [[mivoPath, '打开 .mivo'], [folder, '打开完整工程文件夹']]) {
        for (let n = 1; n <= opens; n++) {
          const opened = await openInFreshProfile(answer, entry, env);
          others.push(opened);
          const other = opened.app;
          await setWindowSize(other, 1280, 800);
          await until(() => other.script(`return document.querySelectorAll('[data-testid="canvas-node"][data-node-type="video"]').length === 2`), `the two video nodes (${entry} ${n})`, 120000);
          const [sourceId, clipId] = ['v1', saved.id];
          for (const id of [sourceId, clipId]) await until(() => nodeMedium(other, id), `the video of ${id} loaded`, 60000);
          await until(() => nodeImage(other, still.id), `the still's picture loaded (${entry} ${n})`, 60000);
          let clipShown = true;
          await showsFrame(other, sourceId, source, 0.05, `the source video's picture (${entry} ${n})`);
          await showsFrame(other, still.id, source, stillAt, `the still's own picture (${entry} ${n})`);
          await showsFrame(other, clipId, clip, 0.05, `the clip's picture (${entry} ${n})`).catch((e) => {
            clipShown = false;
            console.log(`GDK_SCALE=${gdkScale}: ${e.message}`);
          });
          seen.push(`${entry} ${n}: ${clipShown ? 'picture' : 'no picture'}`);
          assert.equal(await other.close(), 0);
        }
      }
      console.log(`GDK_SCALE=${gdkScale}: the clip after each open: ${seen.join('; ')}`);
      assert.ok(seen.every((s) => s.endsWith(': picture')), seen.join('; '));
    } finally {
      for (const o of others) await o.profile.remove();
      await profile.remove();
    }
  });
}
