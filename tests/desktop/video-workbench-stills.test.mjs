// A video the local service generated, through its workbench and back, in the real window at
// GDK_SCALE 1 and 2, in a few sessions of one profile (MIVO_STILL_SESSIONS, 10 for a measurement):
// the trim bar's 静帧 while the video plays leaves it playing and marks the time of the picture it
// saved (the picture's burned-in counter read against ffmpeg's frames, to two frames); two stills
// while paused are marked at their own frames; after 生成片段 closes the workbench, the source node
// shows its own picture (the window as X shows it, against ffmpeg's frame) through a hover and 5 s.
// A video that stands still while it plays (the engine's sound clock now and then holds it) still
// gives a still of what it shows, or says why not.
import { after, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { clearToasts, frameDifference, helpers, hydrated, nodeIds, nodeMedium, openTrimBar, runNode, seedProject, seenToasts, trimBarStill, trimHalfToTwo, watchToasts, workspaceOf } from './support/canvasMedia.mjs';
import { holdsStill, makeProfile, pointer, setWindowSize, sleep, startDesktop, until } from './support/desktop.mjs';
import { cpuHogs } from './support/cpuHogs.mjs';
import { likestFrame, videoInfo } from './support/frames.mjs';

const sessions = Number(process.env.MIVO_STILL_SESSIONS || 2);
// CPU hogs beside the app for a measurement on a loaded machine (MIVO_CPU_HOGS=8).
const hogs = Number(process.env.MIVO_CPU_HOGS || 0);
const player = '[data-testid="media-workbench-video"]';
const sourceBox = '[data-testid="canvas-node"][data-node-id="v1"] [data-testid="canvas-node-box"]';

/** The still nodes of the project file, by id. */
const savedStills = (profile) => {
  try {
    return JSON.parse(readFileSync(join(workspaceOf(profile), 'wb', 'project.json'), 'utf8')).nodes.filter((n) => / 静帧$/.test(n.name ?? ''));
  } catch {
    return [];
  }
};

/** Presses the workbench player's own play button, as a user does (the pointer over the player shows its controls). */
async function pressPlay(app) {
  const c = await app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round)`, [player]);
  await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x: c[0] - 20, y: c[1] - 20, duration: 0 }, { type: 'pointerMove', origin: 'viewport', x: c[0], y: c[1], duration: 50 }]);
  await app.click('[data-testid="media-workbench"] button[aria-label="播放视频"]');
}

/** Plays from the start; answers 'playing' once past 0.4 s, or 'stuck' when it plays without moving for 3 s. */
async function playFromStart(app) {
  await app.script(`document.querySelector(arguments[0]).currentTime = 0; return null;`, [player]);
  let playingSince = null;
  return until(async () => {
    const [paused, at] = await app.script(`const v = document.querySelector(arguments[0]); return [v.paused, v.currentTime]`, [player]);
    if (!paused && at > 0.4) return 'playing';
    if (paused) {
      playingSince = null;
      await pressPlay(app);
      // One press at a time: a press handled late would pause it again.
      await until(() => app.script(`return !document.querySelector(arguments[0]).paused`, [player]), 'the press on play handled', 5000).catch(() => undefined);
    } else if (playingSince === null) playingSince = Date.now();
    else if (Date.now() - playingSince > 3000) return 'stuck';
    return false;
  }, 'the video playing');
}

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  describe(`stills in the workbench of a generated video, and its picture after (GDK_SCALE=${gdkScale})`, () => {
    let shared = null;
    /** The profile with the generated video, made in the first session. */
    const prepare = async () => {
      if (shared) return shared;
      const service = await accountService();
      const profile = await makeProfile();
      profile.account = await service.register();
      seedProject(profile, 'wb', '灯塔', { nodes: [{ id: 'v1', type: 'video', x: -320, y: -240, width: 320, height: 180, name: '灯塔', content: '' }], viewport: { zoom: 0.5, centerX: 0, centerY: 0 } });
      shared = { profile, source: join(profile.dir, 'source.mp4'), generated: false };
      return shared;
    };
    after(() => shared?.profile.remove());

    for (let session = 1; session <= sessions; session++) {
      test(`session ${session}: stills of the playing and the paused video show what their markers name; the source shows its picture after the workbench (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
        const { profile, source } = await prepare();
        // The view as seeded: the node in the top left quarter (at GDK_SCALE 2 the screen shows only that much of the window).
        const file = join(workspaceOf(profile), 'wb', 'project.json');
        writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, 'utf8')), viewport: { zoom: 0.5, centerX: 0, centerY: 0 } }));
        const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
        const stopHogs = hogs ? cpuHogs(hogs) : () => undefined;
        try {
          await hydrated(app);
          await setWindowSize(app, 1280, 800);
          await app.script(helpers);
          if (!shared.generated) {
            await runNode(app, 'v1', '海边的灯塔');
            const url = await until(() => nodeMedium(app, 'v1'), 'the generated video', 120000);
            writeFileSync(source, Buffer.from(await (await fetch(url)).arrayBuffer()));
            shared.generated = true;
          }
          await until(() => nodeMedium(app, 'v1'), 'the video loaded', 120000);
          const { fps } = videoInfo(source);
          const stillsBefore = savedStills(profile).map((n) => n.id);

          const heldBefore = await app.script(`return !!document.querySelector('[data-testid="canvas-node"][data-node-id="v1"] [data-testid="video-player-held-frame"]')`);
          await openTrimBar(app, 'v1');
          // Pauses after a press on 静帧, by time.
          await app.script(`const v = document.querySelector(arguments[0]); window.__pauses = []; window.__stillAt = Infinity;
            v.addEventListener('pause', () => { if (performance.now() >= window.__stillAt) window.__pauses.push(+v.currentTime.toFixed(3)); });
            document.addEventListener('click', (e) => { if (e.target.closest?.('button')?.textContent.trim() === '静帧') window.__stillAt = Math.min(window.__stillAt, performance.now()); }, true); return null;`, [player]);
          const marks = [];
          const state = await playFromStart(app);
          let pausedByStill = [];
          if (state === 'playing') {
            marks.push(['playing', await trimBarStill(app, 'the still while playing'), 2 / fps + 0.01]);
            const [pauses, duration] = await app.script(`return [window.__pauses, document.querySelector(arguments[0]).duration]`, [player]);
            // Nothing but the end of the range stops it.
            pausedByStill = pauses.filter((t) => t < duration - 0.1);
          } else {
            // Playing without moving: the still is what it shows, or a toast says why not.
            await watchToasts(app);
            const before = (await nodeIds(app)).length;
            await app.script(`[...document.querySelectorAll('[data-testid="video-trim-editor"] button')].find((e) => e.textContent.trim() === '静帧').click(); return null;`);
            const outcome = await until(async () => ((await nodeIds(app)).length > before ? 'a still' : (await seenToasts(app)).find((t) => /[\u4e00-\u9fff]/.test(t)) ?? null), 'a still or a message from the stuck video', 30000);
            console.log(`GDK_SCALE=${gdkScale}, session ${session}: the video played without moving; 静帧 gave ${outcome}`);
            await clearToasts(app);
          }
          await app.script(`document.querySelector(arguments[0]).pause(); return null;`, [player]);
          const duration = await app.script(`return document.querySelector(arguments[0]).duration`, [player]);
          for (let fraction of [0.5, 0.75]) {
            // Clear of the marker before it: one within 0.05 s of another is not added.
            if (marks.some(([, t]) => Math.abs(t - fraction * duration) < 0.2)) fraction += 0.1;
            await app.script(`const track = document.querySelector('[data-trim-track]'); const r = track.getBoundingClientRect();
              track.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, clientX: r.left + r.width * arguments[0], clientY: r.top + r.height / 2, button: 0, pointerId: 1, isPrimary: true, view: window })); return null;`, [fraction]);
            await until(() => app.script(`const v = document.querySelector(arguments[0]); return !v.seeking && v.readyState >= 2`, [player]), 'the seek');
            marks.push([`paused at ${fraction}`, await trimBarStill(app, `the still paused at ${fraction}`), 1 / fps]);
          }
          await trimHalfToTwo(app);
          await until(() => app.script(`return !__t.q('[data-testid="media-workbench"]')`), 'the workbench closed after the clip', 120000);

          // The source node after its workbench: a hover, then its picture for 5 s.
          await holdsStill(app, sourceBox, 'the source node at rest');
          const box = await app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round)`, [sourceBox]);
          await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x: box[0], y: box[1], duration: 100 }, { type: 'pointerMove', origin: 'viewport', x: box[0], y: 20, duration: 100 }]);
          const at = await app.script(`return document.querySelector('[data-testid="canvas-node"][data-node-id="v1"] video').currentTime`);
          const looks = [];
          for (const pause of [0, 2500, 2500]) {
            await sleep(pause);
            looks.push(await frameDifference(app, 'v1', source, at));
          }
          const shown = looks.every((d) => d !== null && d < 30);
          const media = await app.script(`const v = document.querySelector('[data-testid="canvas-node"][data-node-id="v1"] video');
            return { at: v.currentTime, paused: v.paused, ready: v.readyState, network: v.networkState, seeking: v.seeking, poster: !!v.poster,
              held: !!document.querySelector('[data-testid="canvas-node"][data-node-id="v1"] [data-testid="video-player-held-frame"]') }`);

          // Each still shows the frame its marker names.
          const stills = await until(() => {
            const list = savedStills(profile).filter((n) => !stillsBefore.includes(n.id) && String(n.content).startsWith('assets/'));
            return list.length >= marks.length ? list : null;
          }, 'the stills saved');
          const times = stills.map((n) => likestFrame(join(workspaceOf(profile), 'wb', n.content), source).at);
          const off = marks.flatMap(([what, marked, tolerance]) => {
            const nearest = times.reduce((best, t) => (Math.abs(t - marked) < Math.abs(best - marked) ? t : best), Infinity);
            return Math.abs(nearest - marked) > tolerance ? [`${what}: marked ${marked.toFixed(3)} s, shows ${nearest.toFixed(3)} s`] : [];
          });
          console.log(`GDK_SCALE=${gdkScale}, session ${session}: ${state}; stills ${marks.map(([w, m]) => `${w} ${m.toFixed(3)}`).join(', ')} show ${times.map((t) => t.toFixed(3)).join(', ')}; `
            + `paused by a still ${pausedByStill.length}; held frame before the workbench ${heldBefore}; the source after the workbench ${shown ? 'shows its picture' : `differs by ${looks.map((d) => d?.toFixed(1)).join(', ')} (0, 2.5, 5 s), its video ${JSON.stringify(media)}`}`);
          assert.deepEqual({ off, pausedByStill, shown }, { off: [], pausedByStill: [], shown: true });
          assert.equal(await app.close(), 0);
        } finally {
          stopHogs();
          await app.close();
        }
      });
    }
  });
}
