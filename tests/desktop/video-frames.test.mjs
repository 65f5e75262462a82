// A video the local service generates, in the real window: the player's 截取首帧 and
// 截取当前帧 save the video's own frames (compared with ffmpeg's), never an empty
// picture; while it generates, no media element is given an address that fails. Run at
// GDK_SCALE 1 and 2.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { helpers, hydrated, nodeMedium, runNode, workspaceOf } from './support/canvasMedia.mjs';
import { makeProfile, pointer, setWindowSize, startDesktop, until } from './support/desktop.mjs';

const side = [32, 18];
/** A picture or a video's frame at `seconds`, scaled down, as RGBA bytes (ffmpeg decodes it). */
const rgba = (file, seconds) =>
  execFileSync('ffmpeg', ['-v', 'error', '-i', file, ...(seconds === undefined ? [] : ['-ss', String(seconds)]), '-frames:v', '1',
    '-vf', `scale=${side.join(':')}`, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'], { maxBuffer: 1 << 20 });
const meanDifference = (a, b) => {
  let sum = 0;
  for (let i = 0; i < a.length; i++) if (i % 4 !== 3) sum += Math.abs(a[i] - b[i]);
  return sum / ((a.length / 4) * 3);
};
const opaque = (pixels) => pixels.every((v, i) => i % 4 !== 3 || v === 255);

/** The project's record on disk (the one project folder of the profile), or null while it is being written. */
function project(profile, id) {
  try {
    return JSON.parse(readFileSync(join(workspaceOf(profile), id, 'project.json'), 'utf8'));
  } catch {
    return null;
  }
}

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`still frames are the generated video's frames (GDK_SCALE=${gdkScale})`, { timeout: 600000 }, async () => {
    const service = await accountService();
    const profile = await makeProfile();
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
      const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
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
    } finally {
      await profile.remove();
    }
  });
}
