// Nodes the workbench adds land where the user sees them: a picture the local service
// generated, saved twice from one workbench with 保存为新节点, gives two nodes inside the
// visible canvas, clear of the rail, the logo, the points pill and the zoom bar, and clear of
// each other. The picture's node sits near the top right, where the second one used to go
// up under the points pill. In a canvas with a few nodes and free room in view, two still
// frames, a clip and three workbench results of a generated video and picture each land clear
// of every node, inside the view; the still taken while the video plays is marked at the time of
// its own picture. A view with no free room left gets the new node clear of the
// node there, where the nearest free spot is. Run at GDK_SCALE 1 and 2.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { generatePictureAndVideo, helpers, hydrated, nodeIds, nodeImage, nodeMedium, openTrimBar, placedNodes, runNode, trimHalfToTwo, workspaceOf } from './support/canvasMedia.mjs';
import { makeProfile, pointer, setWindowSize, startDesktop, until } from './support/desktop.mjs';
import { likestFrame } from './support/frames.mjs';

const meet = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
/** The pairs of nodes on the canvas whose boxes meet, by id. */
async function overlaps(app) {
  const boxes = await placedNodes(app, await nodeIds(app));
  return boxes.flatMap((a, i) => boxes.slice(i + 1).filter((b) => meet(a.n, b.n)).map((b) => [a.id, b.id]));
}

/** Double presses on a node's box until its workbench shows `ready` (a selector). */
const openWorkbench = (app, id, ready) =>
  until(() => app.script(`if (__t.q(arguments[1])) return true; const box = __t.q('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
    const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
    for (let i = 0; i < 2; i++) { __t.mouse(box, 'mousedown', x, y); __t.mouse(box, 'mouseup', x, y); } return false;`, [id, ready]), `the workbench of ${id}`);

function writeProject(profile, { nodes = [], zoom = 1 } = {}) {
  const workspace = workspaceOf(profile);
  mkdirSync(join(workspace, 'place'), { recursive: true });
  writeFileSync(join(workspace, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'place', name: '摆放' }], currentProjectId: 'place', version: '2.8.1' }));
  writeFileSync(join(workspace, 'place', 'project.json'), JSON.stringify({ nodes, edges: [], historyItems: [], viewport: { zoom, centerX: 0, centerY: 0 } }));
}

// The app on the profile's project in a 1280×800 window, with the add panel's `kind` entry clicked.
async function addFromPanel(profile, gdkScale, kind) {
  const app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
  try {
    await hydrated(app);
    await setWindowSize(app, 1280, 800);
    await app.script(helpers);
    await app.script(`__t.q('[data-testid="rail-add-node"]').click(); return null;`);
    await until(() => app.script(`const b = __t.q('[data-testid="add-node-' + arguments[0] + '"]'); if (b) b.click(); return !!b;`, [kind]), `the ${kind} entry`);
    return app;
  } catch (error) {
    await app.close();
    throw error;
  }
}

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`two workbench results from one picture land inside the visible canvas, clear of the chrome (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    let app = null;
    try {
      writeProject(profile);
      // An image node from the rail's panel, dragged near the top right of the window.
      app = await addFromPanel(profile, gdkScale, 'image');
      const image = await until(async () => (await nodeIds(app))[0] ?? null, 'the image node');
      await until(() => app.script(`const box = __t.q('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
        const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2, tx = innerWidth * 0.78, ty = innerHeight * 0.28;
        if (Math.hypot(tx - x, ty - y) < 20) return true;
        __t.mouse(box, 'mousedown', x, y); for (let i = 1; i <= 4; i++) __t.mouse(document, 'mousemove', x + (tx - x) * i / 4, y + (ty - y) * i / 4);
        __t.mouse(document, 'mouseup', tx, ty); return false;`, [image]), 'the image node near the top right');
      await runNode(app, image, '窗台上的橘猫');
      await until(() => nodeImage(app, image), 'the generated picture in its node', 120000);

      // The workbench: a brush stroke, then 保存为新节点 twice.
      await app.script(`const box = __t.q('[data-testid="canvas-node"][data-node-id="' + arguments[0] + '"] [data-testid="canvas-node-box"]');
        const r = box.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
        for (let i = 0; i < 2; i++) { __t.mouse(box, 'mousedown', x, y); __t.mouse(box, 'mouseup', x, y); } return null;`, [image]);
      await until(() => app.script(`return !!__t.q('[data-workbench-tool="保存为新节点"]')`), 'the workbench');
      await until(() => app.script(`const b = __t.q('[data-testid="media-workbench-left-rail"] button[title="画笔"]'); if (b) b.click(); return !!b;`), 'the brush');
      const area = await app.script(`const r = __t.q('[data-testid="media-workbench-image"]').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }`);
      const at = (fx) => ({ x: Math.round(area.left + area.width * fx), y: Math.round(area.top + area.height / 2) });
      await app.wd('POST', `/session/${app.sessionId}/actions`, { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', origin: 'viewport', ...at(0.2), duration: 0 }, { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', origin: 'viewport', ...at(0.8), duration: 150 }, { type: 'pointerUp', button: 0 }] }] });
      const before = await nodeIds(app);
      for (let n = 1; n <= 2; n++) {
        await until(() => app.script(`const b = __t.q('[data-workbench-tool="保存为新节点"]'); if (!b || b.disabled) return false; b.click(); return true;`), `the save-as-node tool (${n})`);
        await until(async () => (await nodeIds(app)).length === before.length + n, `new node ${n}`, 60000)
          .catch(async (e) => { throw new Error(`${e.message}; toasts: ${JSON.stringify(await app.script('return __t.toasts()'))}`); });
      }
      await app.script(`const b = __t.q('[data-workbench-tool="关闭"]'); if (b) b.click(); return null;`);
      await until(() => app.script(`return !__t.q('[data-media-workbench-root="true"]')`), 'the workbench to close');

      const made = (await nodeIds(app)).filter((id) => !before.includes(id));
      const placed = await placedNodes(app, made, [['the source', `[data-testid="canvas-node"][data-node-id="${image}"] [data-testid="canvas-node-box"]`]]);
      console.log(`GDK_SCALE=${gdkScale}: the workbench results at ${JSON.stringify(placed)}`);
      assert.equal(placed.length, 2);
      for (const p of placed) assert.ok(p.inside && !p.under.length, JSON.stringify(placed));
      const [a, b] = placed.map((p) => p.n);
      assert.ok(!(a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]), `the two results overlap: ${JSON.stringify(placed)}`);
      assert.equal(await app.close(), 0);
      app = null;
    } finally {
      await app?.close();
      await profile.remove();
    }
  });
}

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`stills, a clip and workbench results land clear of every node in a canvas with room (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    let app = null;
    try {
      writeProject(profile, {
        nodes: [{ id: 'v1', type: 'video', x: -420, y: -160, width: 320, height: 180, name: '灯塔', content: '' },
          { id: 'i1', type: 'image', x: 80, y: -160, width: 240, height: 240, name: '猫', content: '' }],
        zoom: 0.85,
      });
      app = await startDesktop({ profile, env: { GDK_SCALE: String(gdkScale) } });
      await hydrated(app);
      await setWindowSize(app, 1280, 800);
      await app.script(helpers);
      await generatePictureAndVideo(app, 'i1', 'v1');
      const seeded = await nodeIds(app);

      // Two stills from the trim bar, the second while the video plays, then a clip of 0.5 s to 2.0 s.
      await openTrimBar(app, 'v1');
      // The player's media events, for a failure's message.
      await app.script(`const v = __t.q('[data-testid="media-workbench-video"]'); window.__media = [];
        for (const type of ['play', 'playing', 'pause', 'waiting', 'stalled', 'seeking', 'seeked', 'ended', 'suspend', 'emptied', 'loadstart', 'error'])
          v.addEventListener(type, () => window.__media.push([type, Math.round(performance.now()), +v.currentTime.toFixed(3), v.readyState, v.networkState]));
        return null;`);
      for (let n = 1; n <= 2; n++) {
        const before = (await nodeIds(app)).length;
        if (n === 2) {
          // Started with a click on the player's own button, as a user does (a script's play() may be
          // refused); the pointer over the player first shows its controls.
          await until(async () => {
            const [paused, at] = await app.script(`const v = __t.q('[data-testid="media-workbench-video"]'); return [v.paused, v.currentTime]`);
            if (at > 1 && !paused) return true;
            if (paused) {
              const c = await app.script(`const r = __t.q('[data-testid="media-workbench-video"]').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round)`);
              await pointer(app, [{ type: 'pointerMove', origin: 'viewport', x: c[0] - 20, y: c[1] - 20, duration: 0 }, { type: 'pointerMove', origin: 'viewport', x: c[0], y: c[1], duration: 50 }]);
              await app.click('[data-testid="media-workbench"] button[aria-label="播放视频"]');
            }
            return false;
          }, 'the video playing').catch(async (e) => {
            throw new Error(`${e.message}: ${JSON.stringify(await app.script(`const v = __t.q('[data-testid="media-workbench-video"]'); const b = __t.q('[data-testid="media-workbench"] button[aria-label="播放视频"]');
              const r = b && b.getBoundingClientRect(); const hit = r && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              const ranges = (t) => [...Array(t.length).keys()].map((i) => [t.start(i), t.end(i)].map((x) => +x.toFixed(3)));
              return { paused: v.paused, at: v.currentTime, ready: v.readyState, network: v.networkState, seeking: v.seeking, error: v.error && v.error.code, buffered: ranges(v.buffered), played: ranges(v.played),
                ended: v.ended, button: !!b, hit: hit && (hit.outerHTML || '').slice(0, 120), now: Math.round(performance.now()), events: window.__media.slice(-40) }`))}`);
          });
        }
        await until(() => app.script(`const b = [...document.querySelectorAll('[data-testid="video-trim-editor"] button')].find((e) => e.textContent.trim() === '静帧');
          if (!b || b.disabled) return false; b.click(); return true;`), `the enabled 静帧 button (${n})`);
        await until(async () => (await nodeIds(app)).length > before, `still ${n}`, 60000);
      }
      const marks = await until(async () => {
        const titles = await app.script(`return [...document.querySelectorAll('[data-testid="video-trim-editor"] [title^="已导出静帧 "]')].map((e) => e.title)`);
        return titles.length === 2 ? titles.map((t) => { const [, m, sec] = /(\d+):(\d+(?:\.\d+)?)$/.exec(t); return Number(m) * 60 + Number(sec); }) : null;
      }, 'two still-frame markers');
      await app.script(`__t.q('[data-testid="media-workbench-video"]').pause(); return null;`);
      await trimHalfToTwo(app);
      await until(() => app.script(`return !__t.q('[data-testid="media-workbench"]')`), 'the workbench closed after the clip', 120000);

      // The picture's workbench: 保存为新节点 three times.
      await openWorkbench(app, 'i1', '[data-workbench-tool="保存为新节点"]');
      const before = (await nodeIds(app)).length;
      for (let n = 1; n <= 3; n++) {
        await until(() => app.script(`const b = __t.q('[data-workbench-tool="保存为新节点"]'); if (!b || b.disabled) return false; b.click(); return true;`), `save ${n}`);
        await until(async () => (await nodeIds(app)).length === before + n, `new node ${n}`, 60000);
      }
      await app.script(`__t.q('[data-workbench-tool="关闭"]').click(); return null;`);
      await until(() => app.script(`return !__t.q('[data-media-workbench-root="true"]')`), 'the workbench to close');

      // The stills show the frames their markers name (the markers read to 0.1 s).
      const source = join(profile.dir, 'source.mp4');
      writeFileSync(source, Buffer.from(await (await fetch(await nodeMedium(app, 'v1'))).arrayBuffer()));
      const stills = await until(() => {
        const saved = JSON.parse(readFileSync(join(workspaceOf(profile), 'place', 'project.json'), 'utf8'));
        const list = saved.nodes.filter((n) => n.name === '灯塔 静帧');
        return list.length === 2 && list.every((n) => n.content.startsWith('assets/')) ? list : null;
      }, 'the two stills saved');
      // Each still shows the frame of a marker, one to one (the file's order of the nodes is not the order they were made in).
      const shows = stills.map((n) => likestFrame(join(workspaceOf(profile), 'place', n.content), source).at).sort((a, b) => a - b);
      const marked = [...marks].sort((a, b) => a - b);
      assert.ok(shows.every((at, k) => Math.abs(at - marked[k]) <= 0.15),
        `the stills show ${shows.map((t) => t.toFixed(2)).join(' and ')} s, their markers say ${marked.join(' and ')} s (the player's events ${JSON.stringify(await app.script('return window.__media'))})`);

      const made = (await nodeIds(app)).filter((id) => !seeded.includes(id));
      const placed = await placedNodes(app, made);
      console.log(`GDK_SCALE=${gdkScale}: the new nodes at ${JSON.stringify(placed)}; the stills show ${shows.map((t) => t.toFixed(2)).join(' and ')} s, marked ${marked.join(' and ')} s`);
      assert.equal(placed.length, 6);
      assert.deepEqual(await overlaps(app), []);
      for (const p of placed) assert.ok(p.inside && !p.under.length, JSON.stringify(placed));
      assert.equal(await app.close(), 0);
      app = null;
    } finally {
      await app?.close();
      await profile.remove();
    }
  });
}

for (const gdkScale of process.env.MIVO_GDK_SCALES ? process.env.MIVO_GDK_SCALES.split(',').map(Number) : [1, 2]) {
  test(`a node added where the view has no free room lands clear of the node there (GDK_SCALE=${gdkScale})`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    let app = null;
    try {
      // Zoomed in on one node: every free place lies outside the view.
      writeProject(profile, { nodes: [{ id: 'wide', type: 'text', x: 0, y: 0, width: 320, height: 180, name: '近景', content: '' }], zoom: 1.6 });
      app = await addFromPanel(profile, gdkScale, 'text');
      const made = await until(async () => {
        const ids = (await nodeIds(app)).filter((id) => id !== 'wide');
        return ids.length ? ids : null;
      }, 'the new node');
      const placed = await placedNodes(app, made);
      console.log(`GDK_SCALE=${gdkScale}: the added node at ${JSON.stringify(placed)}`);
      assert.equal(placed.length, 1);
      assert.deepEqual(await overlaps(app), []);
      assert.equal(await app.close(), 0);
      app = null;
    } finally {
      await app?.close();
      await profile.remove();
    }
  });
}
