// A video the local service generated, through its workbench and back, in the real window at
// GDK_SCALE 1 and 2, in a few sessions of one profile (MIVO_STILL_SESSIONS, 10 for a measurement;
// MIVO_CPU_HOGS beside the app): the trim bar's 静帧 pressed while the video plays, once early and
// three times in the last 2 s of its range, leaves it playing, is marked at the element's position
// at the press, and its picture (the burned-in counter read against ffmpeg's frames) is the frame
// of that position, to two frames; two stills while paused are marked at their own frames; after
// 生成片段 closes the workbench, the source node shows its own picture (the window as X shows it,
// against ffmpeg's frame) through a hover and 5 s. A video that stands still while it plays still
// gives a still of what it shows, or says why not.
import { after, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { clearToasts, frameDifference, helpers, hydrated, nodeIds, nodeMedium, openTrimBar, runNode, seenToasts, trimBarStill, trimHalfToTwo, trimMarkers, videoNodeProfile, watchToasts, workspaceOf } from './support/canvasMedia.mjs';
import { holdsStill, pointer, setWindowSize, sleep, startDesktop, until } from './support/desktop.mjs';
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
      const profile = await videoNodeProfile('wb', '灯塔');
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
          // Each press on 静帧: the element's position and state at the press; the pauses after the first, by time.
          await app.script(`const v = document.querySelector(arguments[0]); window.__pauses = []; window.__presses = []; window.__stillAt = Infinity;
            v.addEventListener('pause', () => { if (performance.now() >= window.__stillAt) window.__pauses.push(+v.currentTime.toFixed(3)); });
            document.addEventListener('click', (e) => { if (e.target.closest?.('button')?.textContent.trim() !== '静帧') return;
              window.__stillAt = Math.min(window.__stillAt, performance.now()); window.__presses.push({ at: v.currentTime, paused: v.paused }); }, true); return null;`, [player]);
          const marks = [];
          let markerOff = [];
          const state = await playFromStart(app);
          let pausedByStill = [];
          if (state === 'playing') {
            // Presses while it plays: one early, three in the last 2 s of the range (the range's end sends it
            // back to its start, where a still that waited for a later frame got the start's picture).
            const duration = await app.script(`return document.querySelector(arguments[0]).duration`, [player]);
            const targets = [0.8, duration - 1.9, duration - 0.9, duration - 0.35];
            const before = await trimMarkers(app);
            const nodesBefore = (await nodeIds(app)).length;
            await app.script(`const [selector, targets] = arguments; const v = document.querySelector(selector); let next = 0;
              const button = () => [...document.querySelectorAll('[data-testid="video-trim-editor"] button')].find((e) => e.textContent.trim() === '静帧');
              // A target a late timer went past waits for the next time through.
              const tick = () => { if (!v.paused && v.currentTime >= targets[next] && v.currentTime < targets[next] + 0.3 && v.currentTime < v.duration - 0.05) { next++; button().click(); }
                if (next < targets.length) setTimeout(tick, 4); };
              tick(); return null;`, [player, targets]);
            // Sent back to the start by the range's end before every target had its press: played again.
            let seen = null;
            await until(async () => {
              seen = await app.script(`const v = document.querySelector(arguments[0]); return { presses: window.__presses, paused: v.paused, at: v.currentTime, ready: v.readyState, ended: v.ended }`, [player]);
              if (seen.presses.length >= targets.length) return true;
              if (seen.paused) await pressPlay(app);
              return false;
            }, 'the presses on 静帧 while playing').catch((e) => {
              throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
            });
            const presses = await app.script('return window.__presses');
            await until(async () => {
              const refused = await app.script(`return [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent.trim()).find((t) => /静帧|视频/.test(t)) ?? null`);
              if (refused) throw new Error(`a still while playing was refused: ${refused}`);
              return (await nodeIds(app)).length >= nodesBefore + presses.length;
            }, 'the still nodes of the presses while playing', 60000);
            // Each marker is the position at its press (markers within 0.05 s of another are one).
            const markers = (await trimMarkers(app)).filter((t) => !before.some((b) => Math.abs(b - t) < 1e-6));
            for (const p of presses) marks.push([`pressed at ${p.at.toFixed(3)} s while ${p.paused ? 'paused' : 'playing'}`, p.at, 2 / fps + 0.01]);
            markerOff = presses.filter((p) => !markers.some((m) => Math.abs(p.at - m) < 0.002))
              .map((p) => `no marker at the press at ${p.at.toFixed(3)} s (markers ${markers.map((m) => m.toFixed(3)).join(', ')})`);
            const [pauses, length] = await app.script(`return [window.__pauses, document.querySelector(arguments[0]).duration]`, [player]);
            // Nothing but the end of the range stops it (its pause is told at the start it sends the video back to).
            pausedByStill = pauses.filter((t) => t > 0.05 && t < length - 0.1);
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
          // One still to each mark, the nearest of those left.
          const left = [...times];
          const off = [...markerOff, ...marks.flatMap(([what, marked, tolerance]) => {
            const k = left.reduce((best, t, i) => (best < 0 || Math.abs(t - marked) < Math.abs(left[best] - marked) ? i : best), -1);
            const [nearest] = left.splice(k, 1);
            return Math.abs(nearest - marked) > tolerance ? [`${what}: shows ${nearest.toFixed(3)} s`] : [];
          })];
          console.log(`GDK_SCALE=${gdkScale}, session ${session}: ${state}; stills ${marks.map(([w]) => w).join(', ')} show ${times.map((t) => t.toFixed(3)).join(', ')}; ${off.length ? `off: ${off.join('; ')}; ` : ''}`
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
