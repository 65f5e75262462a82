// A video the local service generates, in the real window: the player's 截取首帧 and
// 截取当前帧 save the video's own frames (compared with ffmpeg's), never an empty
// picture; while it generates, no media element is given an address that fails; the project
// saved as .mivo and opened in a fresh profile shows the video's picture in its node (no
// loading cover over it, no black poster), after a play and a pause the video's own, and
// after a seek while paused the frame it moved to.
// Run at GDK_SCALE 1 and 2.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { helpers, hydrated, menuEntry, nodeMedium, nodeMiddleShot, openInFreshProfile, runNode, toast, workspaceOf } from './support/canvasMedia.mjs';
import { makeProfile, pointer, setWindowSize, startDesktop, until } from './support/desktop.mjs';
import { meanDifference, rgba, side } from './support/frames.mjs';

/** Mean brightness (0 … 1) of a video's frame at `seconds`. */
const frameLight = (file, seconds) => rgba(file, seconds).reduce((sum, v, i) => (i % 4 === 3 ? sum : sum + v), 0) / (side[0] * side[1] * 3) / 255;
const opaque = (pixels) => pixels.every((v, i) => i % 4 !== 3 || v === 255);

/** The project's record on disk (the one project folder of the profile), or null while it is being written. */
function project(profile, id) {
  try {
    return JSON.parse(readFileSync(join(workspaceOf(profile), id, 'project.json'), 'utf8'));
  } catch {
    return null;
  }
}

/** Mean brightness (0 … 1) of the middle of a node's box as the window painted it; null while not wholly inside the stage. */
async function shownBrightness(app, id) {
  const shot = await nodeMiddleShot(app, id);
  return shot && Number(execFileSync('convert', [shot.file, '-crop', shot.crop, '+repage', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }));
}

/** Waits for the node to show a picture as bright as the video's frame (within 0.2). */
async function showsFrame(app, id, frame, what) {
  await until(async () => {
    const v = await shownBrightness(app, id);
    return v !== null && Math.abs(v - frame) < 0.2;
  }, what, 60000).catch(async (e) => {
    throw new Error(`${e.message}: brightness ${await shownBrightness(app, id)}, the video's frame ${frame}`);
  });
}

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`still frames are the generated video's frames and a .mivo opens with its video shown (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const service = await accountService();
    const profile = await makeProfile();
    let opened = null;
    try {
      profile.account = await service.register();
      const workspace = workspaceOf(profile);
      mkdirSync(join(workspace, 'gen'), { recursive: true });
      writeFileSync(join(workspace, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'gen', name: '生成视频' }], currentProjectId: 'gen', version: '2.8.1' }));
      // An empty video node: its run makes the video.
      const id = 'lighthouse';
      writeFileSync(join(workspace, 'gen', 'project.json'), JSON.stringify({
        nodes: [{ id, type: 'video', x: -120, y: -80, width: 320, height: 180, name: '灯塔', content: '' }],
        edges: [], historyItems: [], viewport: { zoom: 0.8, centerX: 0, centerY: 0 },
      }));
      const mivoPath = join(profile.dir, '灯塔.mivo');
      const script = join(profile.dir, 'dialogs.json');
      writeFileSync(script, JSON.stringify([mivoPath]));
      const env = { GDK_SCALE: String(gdkScale) };
      const app = await startDesktop({ profile, env: { ...env, MIVO_TEST_DIALOG_SCRIPT: script } });
      await hydrated(app);
      await setWindowSize(app, 1280, 800);
      await app.script(helpers);
      // While it generates, the node's media elements are given no address that fails to load.
      await app.script(`window.__failedMedia = []; document.addEventListener('error', (e) => { const t = e.target;
        if (t instanceof HTMLMediaElement || t instanceof HTMLImageElement) window.__failedMedia.push(t.getAttribute('src')); }, true); return null;`);
      await runNode(app, id, '海边的灯塔');
      const url = await until(() => nodeMedium(app, id), 'the generated video in its node', 120000);
      assert.deepEqual(await app.script('return window.__failedMedia'), []);
      assert.ok(url.startsWith(`${service.origin}/media/`), url);
      const source = join(profile.dir, 'source.mp4');
      writeFileSync(source, Buffer.from(await (await fetch(url)).arrayBuffer()));

      // Saved with the video alone: other nodes' painting could hide a video left unpainted.
      await menuEntry(app, '保存兼容小型 .mivo');
      await until(() => existsSync(mivoPath) && readFileSync(mivoPath).length > 1000, 'the .mivo file', 120000);
      await toast(app, '^工程文件已保存$');

      const video = `[data-testid="canvas-node"][data-node-id="${id}"] video`;
      const stills = () => (project(profile, 'gen')?.nodes ?? []).filter((n) => n.type === 'image' && n.name.endsWith(' 静帧'));
      /** A menu entry of the player's capture control, clicked as a user does; answers the new still's node. */
      const capture = async (entry) => {
        const before = stills().length;
        const button = `[data-testid="canvas-node"][data-node-id="${id}"] [data-testid="video-capture-button"]`;
        const pick = () => app.script(`const b = [...document.querySelectorAll('[data-testid="video-capture-menu"] button')].find((e) => e.textContent.trim() === arguments[0]);
          if (b) b.click(); return !!b;`, [entry]);
        // The pointer over the video shows its controls; a real click on the control opens the menu.
        await until(async () => {
          if (await pick()) return true;
          const at = await app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round)`, [button]);
          // One chain, so the controls' hide timer cannot run out between the move and the press.
          await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x: at[0] - 40, y: at[1] - 30, duration: 0 }, { type: 'pointerMove', origin: 'viewport', x: at[0], y: at[1], duration: 50 },
            { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
          if (await pick()) return true;
          // The selected node's prompt bar may lie over the controls: the control takes focus as from the keyboard.
          await app.script(`document.querySelector(arguments[0]).focus(); return null;`, [button]);
          return pick();
        }, `the ${entry} entry of 截取静帧`).catch(async (e) => {
          throw new Error(`${e.message}: ${JSON.stringify(await app.script(`const b = document.querySelector(arguments[0]); if (!b) return 'no button';
            const r = b.getBoundingClientRect(); const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return { rect: [r.left, r.top, r.width, r.height], top: top && (top.outerHTML || '').slice(0, 160) }`, [button]))}`);
        });
        return until(async () => {
          const error = await app.script(`const e = document.querySelector('[data-testid="video-capture-error"]'); return e && e.textContent`);
          if (error) throw new Error(`${entry}: ${error}`);
          return stills().length > before ? stills().at(-1) : null;
        }, `the still of ${entry} in project.json`, 60000);
      };
      const compare = (node, seconds, what) => {
        assert.match(node.content, /^assets\/images\/video_still_\d+_[0-9a-z]{6}\.png$/);
        const file = join(workspace, 'gen', node.content);
        const taken = rgba(file);
        assert.ok(opaque(taken), `${what}: a picture, not transparent pixels`);
        const difference = meanDifference(taken, rgba(source, seconds));
        assert.ok(difference < 24, `${what} differs from ffmpeg's frame at ${seconds} s by ${difference.toFixed(1)}`);
      };

      compare(await capture('截取首帧'), 0, 'the first frame');
      // A later moment: the playhead moved there, then 截取当前帧.
      const at = await app.asyncScript(`const done = arguments[arguments.length - 1]; const v = document.querySelector(arguments[0]);
        const t = Math.min(3.45, v.duration * 0.6); v.addEventListener('seeked', () => done(v.currentTime), { once: true }); v.currentTime = t;`, [video]);
      compare(await capture('截取当前帧'), at, `the frame at ${at} s`);

      assert.equal(await app.close(), 0);

      // Opened in a fresh profile: the restored video node shows its picture, its poster is that picture.
      opened = await openInFreshProfile(mivoPath, '打开 .mivo', env);
      const other = opened.app;
      await setWindowSize(other, 1280, 800);
      const restored = await until(async () => {
        const ids = await other.script(`return [...document.querySelectorAll('[data-testid="canvas-node"][data-node-type="video"]')].map((n) => n.dataset.nodeId)`);
        return ids.length === 1 ? ids[0] : null;
      }, 'the restored video node', 120000);
      const restoredVideo = `[data-testid="canvas-node"][data-node-id="${restored}"] video`;
      assert.match(await until(() => nodeMedium(other, restored), 'the restored video loaded', 60000), /^http:\/\/127\.0\.0\.1:\d+\/.*assets%2Fvideos%2F/);
      await until(() => other.script(`return !document.querySelector(arguments[0]).parentElement.querySelector('[data-testid="video-player-cover"]')`, [restoredVideo]),
        'the loading cover gone from the loaded video', 60000);
      const sourceLight = frameLight(source, 0.05);
      await showsFrame(other, restored, sourceLight, 'the restored video node showing its picture');
      const poster = await until(() => other.asyncScript(`const done = arguments[arguments.length - 1];
        const v = document.querySelector(arguments[0]);
        if (!v || !v.poster) return done(null);
        const img = new Image(); img.onerror = () => done('unreadable');
        img.onload = () => { const c = document.createElement('canvas'); c.width = 16; c.height = 16; const g = c.getContext('2d'); g.drawImage(img, 0, 0, 16, 16);
          const d = g.getImageData(0, 0, 16, 16).data; let sum = 0; for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
          done(sum / (d.length / 4) / 3 / 255); };
        img.src = v.poster;`, [restoredVideo]), 'the restored video poster', 60000);
      assert.ok(typeof poster === 'number' && Math.abs(poster - sourceLight) < 0.2, `the poster's brightness: ${poster}, the frame's ${sourceLight}`);
      // Played past 1 s and paused: the held picture is gone and the video paints its own frame.
      const paused = await other.asyncScript(`const done = arguments[arguments.length - 1]; const v = document.querySelector(arguments[0]);
        v.addEventListener('timeupdate', function past() { if (v.currentTime > 1) { v.removeEventListener('timeupdate', past); v.pause(); done(v.currentTime); } });
        v.play().catch((e) => done(String(e)));`, [restoredVideo]);
      assert.equal(typeof paused, 'number', String(paused));
      assert.equal(await other.script(`return !!document.querySelector('[data-testid="video-player-held-frame"]')`), false);
      await showsFrame(other, restored, frameLight(source, paused), 'the played video showing its own frame');
      // Moved while paused: the node shows the frame it moved to.
      const moved = await other.asyncScript(`const done = arguments[arguments.length - 1]; const v = document.querySelector(arguments[0]);
        v.addEventListener('seeked', () => done(v.currentTime), { once: true }); v.currentTime = Math.min(2.5, v.duration * 0.5);`, [restoredVideo]);
      await showsFrame(other, restored, frameLight(source, moved), `the paused video showing its frame at ${moved} s`);
      const files = readdirSync(workspaceOf(opened.profile), { recursive: true }).map(String);
      assert.ok(files.some((f) => f.includes('assets/videos/')), files.join(', '));
      assert.equal(await other.close(), 0);
    } finally {
      await opened?.profile.remove();
      await profile.remove();
    }
  });
}
