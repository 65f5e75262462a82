// The real binary, the real ffmpeg: in the media workbench of a video node, the trim
// bar's still frame becomes an image node and a marker, and a clip cut through the
// trim_video command comes back as a video node with its edge, history entry and asset,
// and loads in the webview, inside the visible canvas; it shows its picture in the review
// stage, the history and the asset library. Run at GDK_SCALE 1 and 2.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { openTrimBar, placedNodes, trimBarStill, trimHalfToTwo } from './support/canvasMedia.mjs';
import { holdsStill, makeProfile, startDesktop, until } from './support/desktop.mjs';

const probeSeconds = (file) =>
  Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim());

/** The one project folder under the workspace and its parsed project.json (or null). */
function project(profile) {
  const root = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
  for (const id of existsSync(root) ? readdirSync(root) : []) {
    const file = join(root, id, 'project.json');
    try {
      return { dir: join(root, id), data: JSON.parse(readFileSync(file, 'utf8')) };
    } catch {
      /* not written yet */
    }
  }
  return null;
}

const pressScript = `const press = (id, shiftKey) => { const box = document.querySelector('[data-testid="canvas-node"][data-node-id="' + id + '"] [data-testid="canvas-node-box"]');
  const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + 8;
  for (const type of ['mousedown', 'mouseup', 'click']) box.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, shiftKey, view: window })); };`;
for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`a clip made by ffmpeg, trimmed through trim_video, appears as a video node whose video loads (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    let app = null;
    try {
      // The workspace on disk before the first start: one project whose video node
      // holds a clip made by ffmpeg under its assets/videos folder.
      const workspace = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
      const projectDir = join(workspace, '1');
      const source = join(projectDir, 'assets', 'videos', 'source.mp4');
      mkdirSync(dirname(source), { recursive: true });
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=3:size=320x180:rate=30',
        '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3:sample_rate=48000',
        '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart', source]);
      const id = 'srcvideo1';
      writeFileSync(join(workspace, '_mivo_studio_meta.json'),
        JSON.stringify({ projects: [{ id: '1', name: 'untitled' }], currentProjectId: '1', version: '2.8.1' }));
      writeFileSync(join(projectDir, 'project.json'), JSON.stringify({
        nodes: [{ id, type: 'video', x: 0, y: 0, width: 320, height: 180, name: '镜头', content: 'assets/videos/source.mp4', mediaMimeType: 'video/mp4' }],
        edges: [], historyItems: [], viewport: { zoom: 0.6, centerX: 0, centerY: 0 },
      }));

      app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
      const srcVideo = `[data-testid="canvas-node"][data-node-id="${id}"] video`;
      await until(() => app.script(`const v = document.querySelector('${srcVideo}'); return !!v && v.readyState >= 1`), 'the source video to load', 60000);
      // Its pixels can be read back, as a still frame needs (the media server answers CORS for the app).
      const pixels = await until(() => app.script(`const v = document.querySelector('${srcVideo}');
        if (!v || v.readyState < 2) return null;
        const c = document.createElement('canvas'); c.width = 8; c.height = 8;
        c.getContext('2d').drawImage(v, 0, 0, 8, 8);
        try { return c.toDataURL('image/png').length; } catch (e) { return 'tainted: ' + e.name; }`), 'a decoded frame', 60000);
      assert.equal(typeof pixels, 'number', String(pixels));

      await openTrimBar(app, id);
      // The bar's still frame: an image node beside the video and a marker on the bar.
      await trimBarStill(app);
      const still = await until(() => project(profile)?.data.nodes.find((n) => n.name === '镜头 静帧'), 'the still frame node in project.json', 30000);
      assert.match(still.content, /^assets\/images\/video_still_\d+_[0-9a-z]{6}\.png$/);
      assert.ok(existsSync(join(projectDir, still.content)));

      // Keep 0.5 s to 2.0 s with the handles, then make the clip.
      await trimHalfToTwo(app);
      await until(() => app.script(`return [...document.querySelectorAll('[data-testid="toast"]')].some((t) => t.textContent.includes('视频片段已生成新节点'))`), 'the clip toast', 60000);
      // A clip made closes the bar and the workbench.
      await until(() => app.script(`return !document.querySelector('[data-testid="media-workbench"]')`), 'the workbench to close');

      const clip = await until(() => {
        const p = project(profile);
        const node = p?.data.nodes.find((n) => n.id !== id && n.type === 'video');
        return node && p.data.edges.some((e) => e.source === id && e.target === node.id) && p.data.historyItems.some((h) => h.content === node.content) && { ...p, node };
      }, 'the clip node, its edge and history entry in project.json', 60000);
      assert.match(clip.node.content, /^assets\/videos\/video_clip_\d+_[0-9a-z]{6}\.mp4$/);
      assert.equal(clip.node.name, '镜头 片段');
      const file = join(clip.dir, clip.node.content);
      assert.ok(Math.abs(probeSeconds(file) - 1.5) < 0.15, `ffprobe says ${probeSeconds(file)} s`);
      assert.equal(clip.node.mediaSizeBytes, statSync(file).size);
      const assets = await app.script(`return Object.keys(localStorage).filter((k) => k.endsWith('assets')).flatMap((k) => JSON.parse(localStorage.getItem(k) || '[]'))`);
      assert.ok(assets.some((a) => a.type === 'video' && a.data === clip.node.content), JSON.stringify(assets).slice(0, 300));

      // The webview loads it from the shell's loopback media server.
      const loaded = await until(() => app.script(`const v = document.querySelector('[data-testid="canvas-node"][data-node-id="${clip.node.id}"] video');
        return !!v && v.readyState >= 1 && { src: v.currentSrc, duration: v.duration, width: v.videoWidth }`), 'the clip to load in the webview');
      assert.match(loaded.src, /^http:\/\/127\.0\.0\.1:\d+\//);
      assert.ok(Math.abs(loaded.duration - 1.5) < 0.15, `the element reports ${loaded.duration} s`);
      assert.equal(loaded.width, 320);

      // The still frame and the clip landed inside the visible canvas, clear of every piece of
      // chrome over it (rail, logo and name, points pill, zoom bar) and of the source's prompt bar.
      await app.script(`${pressScript} press(arguments[0], false); return null;`, [id]);
      await until(() => app.script(`return !!document.querySelector('[data-node-id="${id}"] [data-testid="canvas-node-prompt-bar"]')`), 'the source\'s prompt bar');
      const placed = await placedNodes(app, [still.id, clip.node.id], [['source prompt bar', `[data-node-id="${id}"] [data-testid="canvas-node-prompt-bar"]`]]);
      console.log(`GDK_SCALE=${gdkScale}: placed ${JSON.stringify(placed)}`);
      for (const p of placed) assert.ok(p.inside && !p.under.length, JSON.stringify(placed));
      // With the source selected and its bar open, a Shift+click on the clip reaches the clip and adds it.
      const added = await app.script(`const box = document.querySelector('[data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
        const r = box.getBoundingClientRect(); const hit = document.elementFromPoint(r.left + r.width / 2, r.top + 8);
        if (!hit || !box.contains(hit)) return 'the press lands on ' + (hit ? (hit.closest('[data-prompt-bar]') ? 'a prompt bar' : hit.tagName + ' ' + (hit.dataset.testid || '')) : 'nothing');
        for (const type of ['mousedown', 'mouseup', 'click']) hit.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + 8, button: 0, shiftKey: true, view: window }));
        return null;`, [clip.node.id]);
      assert.equal(added, null);
      await until(() => app.script(`return [...document.querySelectorAll('[data-testid="canvas-node"][data-selected="true"]')].map((e) => e.dataset.nodeId).sort().join(',') === arguments[0]`,
        [[id, clip.node.id].sort().join(',')]), 'the source and the clip selected');

      // The clip shows a picture, not black, in the review stage, the history and the asset library.
      const brightness = `const brightness = (el) => { const c = document.createElement('canvas'); c.width = 16; c.height = 16;
        const x = c.getContext('2d'); x.drawImage(el, 0, 0, 16, 16); const d = x.getImageData(0, 0, 16, 16).data; let sum = 0;
        for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2]; return Math.round(sum / (d.length / 4) / 3); };`;
      const state = (selector) => app.script(`${brightness} return [...document.querySelectorAll(arguments[0])].map((v) => {
          let light = null; try { light = v.tagName === 'IMG' ? (v.complete && v.naturalWidth ? brightness(v) : null) : v.readyState >= 2 ? brightness(v) : null; } catch (e) { light = e.name; }
          return { tag: v.tagName, src: (v.currentSrc || v.src || '').slice(0, 60), ready: v.readyState, paused: v.paused, time: v.currentTime, error: v.error && v.error.code, light }; })`, [selector]);
      // The two selected above go to the review stage.
      await app.script(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true, bubbles: true, cancelable: true })); return null;`);
      await until(() => app.script(`return !!document.querySelector('[data-testid="review-stage"]')`), 'the review stage');
      await until(async () => { const v = await state('[data-testid="review-stage"] video'); return v.length === 2 && v.every((m) => typeof m.light === 'number' && m.light > 20) ? v : null; }, 'the clip shown in the review stage', 30000)
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await state('[data-testid="review-stage"] video'))}`); });
      // A click on the clip's card focuses it (muted, without controls until then); a click on its video then plays it.
      const clipVideo = `[data-review-card-id="${clip.node.id}"] video`;
      const press = async () => {
        const at = await app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 3)]`, [clipVideo]);
        await app.wd('POST', `/session/${app.sessionId}/actions`, { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
          { type: 'pointerMove', origin: 'viewport', x: at[0], y: at[1], duration: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
      };
      await press();
      await until(() => app.script(`return document.querySelector('[data-review-card-id="${clip.node.id}"]').dataset.reviewCardFocused === 'true'`), 'the clip card focused');
      // It moves to the middle before the second press.
      await holdsStill(app, `[data-review-card-id="${clip.node.id}"]`, 'the clip card in the middle');
      await press();
      await until(async () => { const [v] = await state(clipVideo); return !v.paused && v.time > 0.1; }, 'the clip to play after a click', 15000)
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await state(clipVideo))}`); });
      await app.script(`document.querySelector('[data-testid="review-stage-close"]').click(); return null;`);

      await app.script(`document.querySelector('[data-testid="rail-history"]').click(); return null;`);
      await until(() => app.script(`const b = document.querySelector('[data-testid="history-popup"] [aria-label="视频历史"]'); if (b) b.click(); return !!b;`), 'the video history');
      await until(async () => { const v = await state('[data-testid="history-popup"] video'); return v.length && v.every((m) => typeof m.light === 'number' && m.light > 20); }, 'the history thumbnails', 30000)
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await state('[data-testid="history-popup"] video'))}`); });
      await app.script(`document.querySelector('[data-testid="rail-history"]').click(); return null;`);

      await app.script(`document.querySelector('[data-testid="rail-library"]').click(); return null;`);
      await until(async () => { const v = await state('[data-testid="asset-card"] img'); return v.length && v.every((m) => typeof m.light === 'number' && m.light > 20); }, 'the asset card posters', 30000)
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await state('[data-testid="asset-card"] img'))}`); });
      const status = await app.close();
      app = null;
      assert.equal(status, 0);
    } finally {
      await app?.close();
      await profile.remove();
    }
  });
}
