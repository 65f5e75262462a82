// runs alone: eight CPU hogs beside the app; a file beside it would share them.
// Generated videos start playing in the real window: each of a few videos the local service
// generated, opened in its workbench (which plays on its own), reaches 1 s of play, at GDK_SCALE
// 1 and 2, with eight CPU hogs beside the app (MIVO_CPU_HOGS; MIVO_START_VIDEOS videos a scale,
// 20 for a measurement). On a loaded machine WebKit's media pipeline now and then stood at the
// video's first frames with the whole file loaded (a `waiting` and a `stalled` event, not paused,
// no error): a video the user sees not play.
import { after, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import { helpers, hydrated, nodeMedium, openVideoWorkbench, runNode, videoNodeProfile } from './support/canvasMedia.mjs';
import { pointer, setWindowSize, startDesktop, until } from './support/desktop.mjs';
import { cpuHogs } from './support/cpuHogs.mjs';

const videos = Number(process.env.MIVO_START_VIDEOS || 8);
const hogs = Number(process.env.MIVO_CPU_HOGS ?? 8);
const player = '[data-testid="media-workbench-video"]';

/** The workbench player's state and its media events since it mounted, for a failure's message. */
const playerState = (app) => app.script(`const v = document.querySelector(arguments[0]); if (!v) return null;
  const ranges = (t) => [...Array(t.length).keys()].map((i) => [t.start(i), t.end(i)].map((x) => +x.toFixed(3)));
  return { at: +v.currentTime.toFixed(3), paused: v.paused, ready: v.readyState, network: v.networkState, error: v.error && v.error.code,
    buffered: ranges(v.buffered), duration: v.duration, events: (window.__media ?? []).slice(-30) }`, [player]);

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  describe(`generated videos start playing in their workbench (GDK_SCALE=${gdkScale})`, () => {
    let shared = null;
    const prepare = async () => {
      if (shared) return shared;
      const profile = await videoNodeProfile('play', '播放');
      const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
      shared = { profile, app, stopHogs: hogs ? cpuHogs(hogs) : () => undefined, outcomes: [] };
      await hydrated(app);
      await setWindowSize(app, 1280, 800);
      await app.script(helpers);
      return shared;
    };
    after(async () => {
      if (!shared) return;
      shared.stopHogs();
      console.log(`GDK_SCALE=${gdkScale}: ${shared.outcomes.filter((o) => o === 'played').length} of ${shared.outcomes.length} videos reached 1 s of play`);
      await shared.app.close();
      await shared.profile.remove();
    });

    for (let n = 1; n <= videos; n++) {
      test(`video ${n} reaches 1 s of play (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
        const { app, outcomes } = await prepare();
        // A new video each time: the node runs again and its content is replaced.
        const before = await nodeMedium(app, 'v1');
        await runNode(app, 'v1', `海边的灯塔 ${n}`);
        await until(async () => {
          const now = await nodeMedium(app, 'v1');
          return now && now !== before ? now : null;
        }, `generated video ${n}`, 180000);
        // Its workbench, which plays it on its own.
        await openVideoWorkbench(app, 'v1');
        await until(() => app.script(`const v = document.querySelector(arguments[0]); if (!v) return false;
          if (!v.__watched) { v.__watched = true; window.__media = [];
            for (const type of ['loadedmetadata', 'loadeddata', 'canplay', 'play', 'playing', 'pause', 'waiting', 'stalled', 'suspend', 'seeking', 'seeked', 'ended', 'emptied', 'error'])
              v.addEventListener(type, () => window.__media.push([type, Math.round(performance.now()), +v.currentTime.toFixed(3), v.readyState, v.networkState])); }
          return true;`, [player]), 'the workbench player');
        const started = Date.now();
        await until(async () => {
          const s = await playerState(app);
          if (s && s.at >= 1) return true;
          // Autoplay refused (not the fault looked for): the user presses play.
          if (s && s.paused && s.ready >= 2) {
            const c = await app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round)`, [player]);
            await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x: c[0] - 20, y: c[1] - 20, duration: 0 }, { type: 'pointerMove', origin: 'viewport', x: c[0], y: c[1], duration: 50 }]);
            await app.click('[data-testid="media-workbench"] button[aria-label="播放视频"]').catch(() => undefined);
          }
          return false;
        }, `video ${n} playing`).then(async () => {
          outcomes.push('played');
          // The player's own restarts of a pipeline that stood still: a pause and a play at one position.
          const events = (await playerState(app)).events;
          const restarts = events.filter(([type, , at], i) => type === 'pause' && events[i + 1]?.[0] === 'play' && events[i + 1][2] === at).length;
          console.log(`GDK_SCALE=${gdkScale}, video ${n}: played 1 s ${Date.now() - started} ms after its workbench opened${restarts ? ` (started again ${restarts} time(s))` : ''}`);
        }, async (e) => {
          outcomes.push('stood still');
          throw new Error(`${e.message}: ${JSON.stringify(await playerState(app))}`);
        }).finally(async () => {
          // Closed either way, for the next video.
          await app.script(`document.querySelector(arguments[0]).pause(); document.querySelector('[data-workbench-tool="关闭"]').click(); return null;`, [player]);
          await until(() => app.script(`return !document.querySelector('[data-media-workbench-root="true"]')`), 'the workbench to close');
        });
      });
    }
  });
}
