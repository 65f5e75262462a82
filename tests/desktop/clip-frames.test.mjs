// A clip trimmed from a video the local service generated, beside a generated picture and a
// still, in the real window: the project saved as .mivo and as a portable folder, each opened in
// a fresh profile, shows the clip's own picture in its node, as the source video shows its own
// (read from the window as X shows it, compared with ffmpeg's frames), on every open. The nodes
// lie in the top left quarter of the window: at GDK_SCALE 2 the capture is cut at the screen's
// edge. Run at GDK_SCALE 1 and 2.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { generatePictureAndVideo, helpers, hydrated, menuEntry, nodeMedium, openInFreshProfile, openTrimBar, seedProject, toast, trimBarStill, trimHalfToTwo, workspaceOf } from './support/canvasMedia.mjs';
import { makeProfile, setWindowSize, startDesktop, until, xWindowTree } from './support/desktop.mjs';
import { meanDifference } from './support/frames.mjs';

// Opens of each kind (more for a measurement).
const opens = Number(process.env.MIVO_CLIP_OPENS || 2);
const size = [16, 9];

/**
 * The middle of a node's box as the window painted it, scaled like `rgba`; null while that middle
 * is not wholly inside the stage. The window as X shows it: WebDriver's screenshot of a page
 * painted without GL may never answer while a video is paused.
 */
async function shownPixels(app, id, file) {
  const at = await app.script(`const box = document.querySelector('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
    const s = document.querySelector('[data-testid="canvas-stage"]').getBoundingClientRect(); if (!box) return null;
    const r = box.getBoundingClientRect(); const x = r.left + r.width / 4, y = r.top + r.height / 4, w = r.width / 2, h = r.height / 2;
    return x >= s.left && y >= s.top && x + w <= s.right && y + h <= s.bottom ? [x, y, w, h, devicePixelRatio] : null`, [id]);
  if (!at) return null;
  const window = xWindowTree().match(/(0x[0-9a-f]+) "Mivo 2\.9\.2"/)?.[1];
  if (!window) return null;
  execFileSync('import', ['-window', window, file], { stdio: 'ignore', timeout: 30000 });
  const k = at[4];
  const [x, y, w, h] = at.slice(0, 4).map((v) => Math.round(v * k));
  return execFileSync('convert', [file, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-resize', `${size.join('x')}!`, '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 20 });
}

/** The middle of a video's frame at `seconds` as ffmpeg decodes it, scaled like `shownPixels`. */
const frameMiddle = (file, seconds) =>
  execFileSync('ffmpeg', ['-v', 'error', '-ss', String(seconds), '-i', file, '-frames:v', '1', '-vf', `crop=iw/2:ih/2,scale=${size.join(':')}`,
    '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'], { maxBuffer: 1 << 20 });

/** Waits for the node to show a picture like the video's frame at `seconds` (not a flat box). */
async function showsFrame(app, id, video, seconds, what) {
  const want = frameMiddle(video, seconds);
  const file = join(app.profile.dir, 'shot.png');
  let last = null;
  await until(async () => {
    const shown = await shownPixels(app, id, file);
    last = shown && meanDifference(shown, want);
    return last !== null && last < 30;
  }, what, 60000).catch((e) => {
    throw new Error(`${e.message}: differs from ffmpeg's frame by ${last}`);
  });
}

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
      await trimBarStill(app);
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
          let clipShown = true;
          await showsFrame(other, sourceId, source, 0.05, `the source video's picture (${entry} ${n})`);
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
