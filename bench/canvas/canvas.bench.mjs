// The canvas at scale: synthetic projects of 50, 1,000 and 5,000 nodes loaded into
// the production build, driven with real input through Chromium's DevTools protocol.
// Every figure at 1,000 and 5,000 nodes is printed with its ratio to the 50-node run.
// Also: a browser-generated wheel stream, motion p95 (frames that moved the view), wheel
// event to view change, long tasks and storage writes during and after a pan.
// Run after a production build of the frontend (scripts/build.sh or `npm run build`):
//   node --expose-gc bench/canvas/canvas.bench.mjs [sizes...]      e.g. node bench/canvas/canvas.bench.mjs 50 5000
// BENCH_SAVE_ONLY=1 runs only the edit-to-disk latency rows (desktop build through the stand-in bridge).
// BENCH_DIST=<folder> measures another build of the page and BENCH_UNDO=<undo.ts> another
// undo module (for before/after figures).
// BENCH_BODIES=real gives the nodes real bodies: long texts, a 640 × 360 picture, a playable
// WebM and a WAV whose waveform is decoded (made with ffmpeg, served beside the page). Texts
// have 8 sentences, or 3 in a run with a size over 1,000 (the whole run alike), so that the
// 5,000-node project (1.6 million characters) and the page's own copy of it fit in web storage
// (5 million characters an origin); BENCH_TEXT_SENTENCES=<n> sets it.
// BENCH_FRAMES=1 prints each recorded run's frame intervals (to stderr).
// BENCH_PROFILE=<folder> writes a CPU profile of the scripted pan, the wheel stream and the drags at
// each size there (`pan-<n>`, `stream-<n>`, `drag1-<n>`, `drag-<n>`, `extend-<n>`, `key-<n>`, `add-<n>`, `adds-<n>-<i>.cpuprofile` (the i-th add in a row); build with `--minify false`
// to read function names).
import { execFileSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { cp, mkdir, mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { buildProject } from './project.mjs';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const { launchBrowser, serveDist } = await import(join(root, 'frontend/e2e/support/browser.mjs'));
const { FAKE_APP_DATA, installStandinBridge } = await import(join(root, 'frontend/e2e/support/standin-bridge.mjs'));
const requireFrontend = createRequire(join(root, 'frontend/package.json'));
const esbuild = await import(requireFrontend.resolve('esbuild'));
const undoBundle = await esbuild.build({ entryPoints: [process.env.BENCH_UNDO ?? join(root, 'frontend/canvas/graph/undo.ts')], bundle: true, format: 'esm', write: false, platform: 'node' });
const { UndoHistory } = await import(`data:text/javascript;base64,${Buffer.from(undoBundle.outputFiles[0].text).toString('base64')}`);

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!sizes.length) sizes.push(50, 1000, 5000);
const viewport = { width: 1280, height: 800 };
const realBodies = process.env.BENCH_BODIES === 'real';
const textSentences = Number(process.env.BENCH_TEXT_SENTENCES) || (Math.max(...sizes) > 1000 ? 3 : 8);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Adds in a row on one page (BENCH_ADDS=<n>).
const addRepeats = Number(process.env.BENCH_ADDS) || 15;

// Frame recorder, store-write meter and first-paint mark, installed before the page's own scripts.
// While recording it also keeps: the times at which the world layer's transform changed
// (frames that moved the view), the time stamps of the wheel events, long tasks and
// web-storage writes.
const pageProbe = `(() => {
  const rec = { on: false, last: 0, deltas: [], renders: [], seen: 0, changes: [], moved: [], marks: [], changed: false, wheels: [], long: [], writes: 0, obs: null };
  const tick = (t) => {
    const stats = window.__mivoCanvasStats;
    if (rec.on) {
      if (rec.last) rec.deltas.push(t - rec.last);
      rec.last = t;
      if (stats) { rec.renders.push(stats.nodeRenders - rec.seen); rec.seen = stats.nodeRenders; }
      if (rec.changed) { rec.moved.push(t); rec.changed = false; }
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  addEventListener('wheel', (e) => { if (rec.on) rec.wheels.push(e.timeStamp); }, { capture: true, passive: true });
  try { new PerformanceObserver((l) => { if (rec.on) for (const e of l.getEntries()) rec.long.push(e.duration); }).observe({ type: 'longtask' }); } catch {}
  window.__bench = {
    start() {
      Object.assign(rec, { on: true, last: 0, deltas: [], renders: [], seen: window.__mivoCanvasStats?.nodeRenders ?? 0, changes: [], moved: [], marks: [], changed: false, wheels: [], long: [], writes: 0 });
      const el = document.querySelector('[data-testid="canvas-world"]');
      let prev = el ? el.style.transform : '';
      rec.obs = new MutationObserver(() => {
        if (el.style.transform === prev) return;
        prev = el.style.transform;
        rec.changes.push(performance.now());
        rec.changed = true;
      });
      if (el) rec.obs.observe(el, { attributes: true, attributeFilter: ['style'] });
    },
    stop() { rec.on = false; rec.obs?.disconnect(); return rec.deltas; },
    /** The start of a gesture: the still interval before its first move is its latency, not a still spell. */
    mark() { rec.marks.push(performance.now()); },
    renders() { return rec.renders; },
    view() {
      const gaps = rec.moved.slice(1).map((t, i) => t - rec.moved[i]);
      const inGesture = gaps.filter((_, i) => !rec.marks.some((m) => m > rec.moved[i] && m < rec.moved[i + 1]));
      const lat = [];
      for (const w of rec.wheels) { const c = rec.changes.find((t) => t >= w); if (c !== undefined) lat.push(c - w); }
      return { gaps, inGesture, lat, long: rec.long, writes: rec.writes };
    },
    writes: { count: 0, bytes: 0, ms: 0 },
    /** Arms a measure of the next event of this type to the frame after it (read by the promise in \`timing\`). */
    toFrame(type) {
      window.__bench.timing = new Promise((done) => {
        setTimeout(() => done(NaN), 10000);
        addEventListener(type, (e) => {
          const t0 = e.timeStamp;
          requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
        }, { capture: true, once: true });
      });
    },
  };
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) {
    const t0 = performance.now();
    try { return setItem.call(this, k, v); } finally {
      const w = window.__bench.writes;
      w.count += 1; w.bytes += String(v).length; w.ms += performance.now() - t0;
      if (rec.on) rec.writes += 1;
    }
  };
  new MutationObserver((_, obs) => {
    if (document.querySelector('[data-testid="canvas-node"]')) {
      obs.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => { window.__firstNodesPaintMs = performance.now(); }));
    }
  }).observe(document, { childList: true, subtree: true });
})();`;

function seedScript(project) {
  return `(() => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.setItem('mivo_ai_studio_project_data', ${JSON.stringify(JSON.stringify({ 1: project }))});
    localStorage.setItem('mivo_ai_studio_current_project', '1');
  })()`;
}

const pct = (list, p) => {
  if (!list.length) return NaN;
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

async function busyMs(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  return (m.TaskDuration ?? 0) * 1000;
}

async function heapMb(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize / 1048576;
}

const stats = (page) => page.evaluate(() => ({ renders: window.__mivoCanvasStats.nodeRenders, mounts: window.__mivoCanvasStats.nodeMounts }));
const resetStats = (page) => page.evaluate(() => window.__mivoCanvasStats.reset());

/** BENCH_TRACE=1: the page's rendering work during `input`, summed by trace event name (to stderr). */
async function traced(cdp, name, input) {
  const events = [];
  const collect = (e) => events.push(...e.value);
  cdp.on('Tracing.dataCollected', collect);
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  let out;
  try {
    out = await input();
  } finally {
    const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
    await cdp.send('Tracing.end');
    await done;
    cdp.off('Tracing.dataCollected', collect);
  }
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const sums = new Map();
  for (const e of events) if (e.ph === 'X' && e.dur && (!main || (e.pid === main.pid && e.tid === main.tid))) sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur / 1000);
  const top = [...sums].sort((a, b) => b[1] - a[1]).slice(0, 14).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ');
  const recalcs = events.filter((e) => e.name === 'UpdateLayoutTree' && e.ph === 'X' && (!main || e.pid === main.pid));
  const elements = recalcs.reduce((a, e) => a + (e.args?.elementCount ?? 0), 0);
  console.error(`trace ${name} (main thread, ms): ${top}; style recalcs ${recalcs.length}, elements restyled ${elements}`);
  return out;
}

/** Runs `input` under the CPU profiler when BENCH_PROFILE names a folder. */
async function profiled(cdp, name, input) {
  if (process.env.BENCH_TRACE) return traced(cdp, name, input);
  const folder = process.env.BENCH_PROFILE;
  if (!folder) return input();
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 250 });
  await cdp.send('Profiler.start');
  try {
    return await input();
  } finally {
    const { profile } = await cdp.send('Profiler.stop');
    writeFileSync(join(folder, `${name}.cpuprofile`), JSON.stringify(profile));
  }
}

/** Runs `input` with the frame recorder on; frame deltas, busy time and node-view renders. */
async function framed(page, cdp, input) {
  await resetStats(page);
  await page.evaluate(() => window.__bench.start());
  const b0 = await busyMs(cdp);
  await input();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const b1 = await busyMs(cdp);
  const deltas = await page.evaluate(() => window.__bench.stop());
  if (process.env.BENCH_FRAMES) console.error(`frames: ${deltas.map((d) => d.toFixed(0)).join(' ')}`);
  const perFrame = (await page.evaluate(() => window.__bench.renders())).filter((r) => r > 0);
  const v = await page.evaluate(() => window.__bench.view());
  const s = await stats(page);
  return {
    p50: pct(deltas, 50), p95: pct(deltas, 95), frames: deltas.length, busyPerFrame: (b1 - b0) / Math.max(1, deltas.length), ...s,
    motionP95: pct(v.gaps, 95), stillMax: v.gaps.length ? Math.max(...v.gaps) : NaN,
    stillInGestureMax: v.inGesture.length ? Math.max(...v.inGesture) : NaN, latencyP95: pct(v.lat, 95),
    longTasks: v.long.length, longestTask: v.long.length ? Math.max(...v.long) : 0, storageWrites: v.writes,
    rendersPerDrawnFrame: perFrame.length ? perFrame.reduce((a, b) => a + b, 0) / perFrame.length : 0,
    rendersMaxFrame: perFrame.length ? Math.max(...perFrame) : 0,
  };
}

/** On-screen boxes of the rendered nodes. */
const screenNodes = (page) =>
  page.$$eval('[data-testid="canvas-node"]', (els) =>
    els.map((el) => {
      const r = el.getBoundingClientRect();
      return { id: el.dataset.nodeId, type: el.dataset.nodeType, left: r.left, top: r.top, right: r.right, bottom: r.bottom, cx: r.left + r.width / 2, cy: r.top + r.height / 2 };
    }).filter((b) => b.right > 0 && b.bottom > 0 && b.left < innerWidth && b.top < innerHeight));

/** A marquee box over `count` nodes: the cols × rows block of grid lines whose middle is
 * nearest the centre and whose box (as the benchmark draws it) touches exactly `count` of
 * the nodes on screen, all of them whole. Grid lines are positions shared by three or more
 * nodes, so a node moved off the grid (the one-node drag) starts no line of its own. */
function gridBlock(boxes, cols, rows, centre, count = cols * rows) {
  const whole = (b) => b.left > 2 && b.top > 2 && b.right < viewport.width - 2 && b.bottom < viewport.height - 2;
  const lines = (values) => {
    const clusters = [];
    for (const v of [...values].sort((a, b) => a - b)) {
      const c = clusters[clusters.length - 1];
      if (c && v - c.last <= 10) Object.assign(c, { last: v, n: c.n + 1 });
      else clusters.push({ first: v, last: v, n: 1 });
    }
    const kept = clusters.filter((c) => c.n >= 3);
    return (v) => kept.findIndex((c) => v >= c.first && v <= c.last);
  };
  const inner = boxes.filter(whole);
  const colOf = lines(inner.map((b) => b.cx));
  const rowOf = lines(inner.map((b) => b.cy));
  const xs = [...new Set(inner.map((b) => colOf(b.cx)))].filter((c) => c >= 0).sort((a, b) => a - b);
  const ys = [...new Set(inner.map((b) => rowOf(b.cy)))].filter((r) => r >= 0).sort((a, b) => a - b);
  let best = null;
  for (let i = 0; i + cols <= xs.length; i += 1) {
    for (let j = 0; j + rows <= ys.length; j += 1) {
      const inBlock = (b) => {
        const c = colOf(b.cx);
        const r = rowOf(b.cy);
        return c >= xs[i] && c <= xs[i + cols - 1] && r >= ys[j] && r <= ys[j + rows - 1];
      };
      const cells = inner.filter(inBlock);
      if (!cells.length) continue;
      const box = { left: Math.min(...cells.map((b) => b.left)) - 4, top: Math.min(...cells.map((b) => b.top)) - 4, right: Math.max(...cells.map((b) => b.right)), bottom: Math.max(...cells.map((b) => b.bottom)) };
      // The marquee may run from any corner, 4 px beyond the box on the press side.
      const hit = boxes.filter((b) => !(box.right + 4 < b.left || box.left > b.right || box.bottom + 4 < b.top || box.top > b.bottom));
      if (hit.length !== count || !hit.every(whole)) continue;
      const mid = { cx: (box.left + box.right) / 2, cy: (box.top + box.bottom) / 2 };
      if (!best || centre(mid) < centre(best.mid)) best = { cells: hit, box, mid };
    }
  }
  return best;
}

/** For each box, whether its own node is the topmost element at every point `pointsOf` gives it. */
function nodesOnTop(page, boxes, pointsOf) {
  const probes = boxes.map((b) => ({ id: b.id, points: pointsOf(b) }));
  return page.evaluate((list) => list.map(({ id, points }) => points.every(([x, y]) => document.elementFromPoint(x, y)?.closest('[data-testid="canvas-node"]')?.getAttribute('data-node-id') === id)), probes);
}

async function dragPath(page, from, steps, dx, dy) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  // The press may change the selection (a change of the selected count redraws every
  // node view once); count the renders of the move only.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
  await page.evaluate(() => window.__bench.start());
  for (let i = 1; i <= steps; i += 1) {
    await page.mouse.move(from.x + (dx * i) / steps, from.y + (dy * i) / steps);
    await sleep(16);
  }
  await page.mouse.up();
}

async function runSize(browser, server, n) {
  const media = realBodies ? { sentences: textSentences, picture: `${server.url}/bench-media/picture.png`, video: `${server.url}/bench-media/clip.webm`, audio: `${server.url}/bench-media/tone.wav` } : null;
  const { project, ungroupedTextIds } = buildProject(n, media);
  const context = await browser.newContext({ viewport });
  await context.addInitScript(pageProbe);
  await context.addInitScript(seedScript(project));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const out = {};
  try {
    // 7. open until the first paint of the nodes
    await page.goto(`${server.url}/?canvas-stats=1`);
    await page.waitForFunction(() => window.__firstNodesPaintMs !== undefined, null, { timeout: 120000 });
    out.openMs = await page.evaluate(() => window.__firstNodesPaintMs);
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]')?.dataset.scale === '0.5', null, { timeout: 120000 });
    await sleep(800); // let the load settle (saves of the load, first frames)
    out.openPan = await page.$eval('[data-testid="canvas-world"]', (el) => el.dataset.pan.split(',').map(Number));
    out.heapLoadedMb = await heapMb(cdp);

    // 1. pan: wheel without modifiers, a circle
    await page.mouse.move(640, 400);
    const pan = await profiled(cdp, `pan-${n}`, () => framed(page, cdp, async () => {
      for (let i = 0; i < 120; i += 1) {
        const a = (i / 120) * Math.PI * 2;
        await page.mouse.wheel(Math.round(24 * Math.cos(a)), Math.round(24 * Math.sin(a)));
        await sleep(16);
      }
    }));
    out.pan = pan;

    // 1b. the same kind of pan as a wheel stream that the browser generates at its frame
    // rate (not paced by protocol round trips; coalesced when the page falls behind)
    await sleep(300);
    out.stream = await profiled(cdp, `stream-${n}`, () => framed(page, cdp, async () => {
      for (const [dx, dy] of [[-600, 0], [0, -400], [600, 0], [0, 400]]) {
        await page.evaluate(() => window.__bench.mark());
        await cdp.send('Input.synthesizeScrollGesture', { x: 640, y: 400, xDistance: dx, yDistance: dy, speed: 1200, gestureSourceType: 'mouse', preventFling: true });
      }
    }));

    // 1c. what a plain 600 px pan (no edit) writes and costs in the 1.5 s after it
    await sleep(1500);
    const a0 = await busyMs(cdp);
    await sleep(1500);
    const quietMs = (await busyMs(cdp)) - a0;
    await page.evaluate(() => Object.assign(window.__bench.writes, { count: 0, bytes: 0, ms: 0 }));
    await cdp.send('Input.synthesizeScrollGesture', { x: 640, y: 400, xDistance: -600, yDistance: 0, speed: 1200, gestureSourceType: 'mouse', preventFling: true });
    const a1 = await busyMs(cdp);
    await sleep(1500);
    const afterWrites = await page.evaluate(() => ({ ...window.__bench.writes }));
    out.afterPan = { busyMs: (await busyMs(cdp)) - a1 - quietMs, writes: afterWrites.count, writeMb: afterWrites.bytes / 1048576 };
    await cdp.send('Input.synthesizeScrollGesture', { x: 640, y: 400, xDistance: 600, yDistance: 0, speed: 1200, gestureSourceType: 'mouse', preventFling: true });
    await sleep(300);

    // 2a. single-node drag of an ungrouped text node near the centre
    let boxes = await screenNodes(page);
    const centre = (b) => Math.hypot(b.cx - 640, b.cy - 400);
    const texts = boxes.filter((b) => ungroupedTextIds.has(b.id)).sort((a, b) => centre(a) - centre(b));
    const one = texts[0];
    out.drag1 = await profiled(cdp, `drag1-${n}`, () => framed(page, cdp, () => dragPath(page, { x: one.cx, y: one.cy }, 60, 120, 60)));

    // 6a + 2b. marquee over the 50 nodes nearest the centre, timed at its release; then drag
    // them. Zoomed out a little first, so that fifty whole nodes fit on the screen.
    await page.mouse.click(4, 400); // empty stage: clears the selection
    // Back to the opening view (the browser-generated pans need not end where they began).
    const back = await page.$eval('[data-testid="canvas-world"]', (el, start) => {
      const [x, y] = el.dataset.pan.split(',').map(Number);
      return { dx: x - start[0], dy: y - start[1] };
    }, out.openPan);
    await page.mouse.move(640, 400);
    if (Math.abs(back.dx) + Math.abs(back.dy) > 0.5) await page.mouse.wheel(back.dx, back.dy);
    await sleep(100);
    await page.keyboard.down('Control');
    for (let i = 0; i < 8; i += 1) await page.mouse.wheel(0, 10);
    await page.keyboard.up('Control');
    await sleep(300);
    boxes = await screenNodes(page);
    const whole = (b) => b.left > 2 && b.top > 2 && b.right < viewport.width - 2 && b.bottom < viewport.height - 2;
    // Exactly 50: a marquee whose box touches 50 whole nodes and no other node.
    const block = gridBlock(boxes, 10, 5, centre);
    out.blockFound = !!block;
    const near = block?.cells ?? boxes.filter(whole).sort((a, b) => centre(a) - centre(b)).slice(0, 50);
    const box = block?.box ?? { left: Math.min(...near.map((b) => b.left)) - 4, top: Math.min(...near.map((b) => b.top)) - 4, right: Math.max(...near.map((b) => b.right)), bottom: Math.max(...near.map((b) => b.bottom)) };
    // Press at a corner on bare canvas (not on a node or inside a group's frame).
    const frames = await page.$$eval('[data-testid="group-frame"], [data-testid="group-label"], [data-testid="canvas-node"]', (els) =>
      els.map((el) => el.getBoundingClientRect()).map((r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom })));
    const corners = [[box.left, box.top, box.right, box.bottom], [box.right + 4, box.top, box.left, box.bottom], [box.left, box.bottom + 4, box.right, box.top], [box.right + 4, box.bottom + 4, box.left, box.top]];
    // Bare canvas under the press: no node (a node's header reaches above its box), label or frame.
    const onStage = await page.evaluate((points) => points.map(([x, y]) => {
      const el = document.elementFromPoint(x, y);
      return !!el && (el.matches('[data-canvas-stage], [data-canvas-world]') || (!el.closest('[data-node-id]') && !!el.closest('[data-canvas-world]') && !el.closest('[data-testid="group-label"]')));
    }), corners);
    const bare = ([x, y], i) => onStage[i] && !frames.some((f) => x >= f.left - 2 && x <= f.right + 2 && y >= f.top - 2 && y <= f.bottom + 2);
    const [sx, sy, ex, ey] = corners.find((c, i) => bare(c, i)) ?? corners[0];
    await page.mouse.move(sx, sy);
    await page.mouse.down();
    for (let i = 1; i <= 10; i += 1) {
      await page.mouse.move(sx + ((ex - sx) * i) / 10, sy + ((ey - sy) * i) / 10);
      await sleep(16);
    }
    await sleep(50);
    out.marqueeReleaseMs = await page.evaluate(async ([x, y]) => {
      const t0 = performance.now();
      document.dispatchEvent(new MouseEvent('mouseup', { clientX: x, clientY: y, bubbles: true, button: 0 }));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now() - t0;
    }, [ex, ey]);
    await page.mouse.up(); // the real release: the listeners are already gone
    out.selected = await page.$$eval('[data-testid="canvas-node"][data-selected="true"], [data-testid="canvas-node"].border-amber-400', (els) => els.length);
    const grip = near.find((b) => ungroupedTextIds.has(b.id)) ?? near[0];
    out.dragMany = await profiled(cdp, `drag-${n}`, () => framed(page, cdp, () => dragPath(page, { x: grip.cx, y: grip.cy }, 60, 100, 50)));
    await page.mouse.click(4, 400);
    await page.mouse.move(640, 400);
    await page.keyboard.down('Control');
    for (let i = 0; i < 8; i += 1) await page.mouse.wheel(0, -10);
    await page.keyboard.up('Control');
    await sleep(100);

    // 3. ctrl+wheel zoom burst at the pointer, in and back out
    await page.mouse.move(640, 400);
    await page.keyboard.down('Control');
    out.zoom = await framed(page, cdp, async () => {
      for (let i = 0; i < 40; i += 1) {
        await page.mouse.wheel(0, i < 20 ? -10 : 10);
        await sleep(16);
      }
    });
    await page.keyboard.up('Control');

    // 8. selection extension: one text node selected, a Shift-press adds a second one
    await sleep(400);
    boxes = (await screenNodes(page)).filter((b) => ungroupedTextIds.has(b.id) && b.left > 2 && b.top > 2 && b.right < viewport.width - 2 && b.bottom < viewport.height - 2).sort((a, b) => centre(a) - centre(b));
    // The dragged selection now lies over other nodes: press only nodes that are on top at
    // the points pressed (else the press lands on the node above and the edit never starts).
    const onTop = await nodesOnTop(page, boxes, (b) => [[b.cx, b.top + 12], [b.cx, b.cy]]);
    boxes = boxes.filter((_, i) => onTop[i]);
    if (boxes.length >= 2) {
      const [s1, s2] = boxes;
      await page.mouse.click(s1.cx, s1.top + 12);
      await sleep(400);
      await resetStats(page);
      await page.evaluate(() => window.__bench.toFrame('mousedown'));
      const ms = await profiled(cdp, `extend-${n}`, async () => {
        await page.keyboard.down('Shift');
        await page.mouse.click(s2.cx, s2.top + 12);
        await page.keyboard.up('Shift');
        return page.evaluate(() => window.__bench.timing);
      });
      await sleep(300);
      out.extend = { ms, ...(await stats(page)) };
      // 9. one content edit: a key typed into the selected text node (its view and the views that read it)
      await page.mouse.click(4, 400);
      await sleep(300);
      await page.mouse.dblclick(s1.cx, s1.cy);
      const editing = await page
        .waitForFunction((id) => document.activeElement?.tagName === 'TEXTAREA' && document.activeElement.closest('[data-node-id]')?.getAttribute('data-node-id') === id, s1.id, { timeout: 3000 })
        .then(() => true, () => false);
      if (!editing) console.error(`${n} nodes: the text node did not take focus after a double press`);
      if (editing) {
        await page.keyboard.press('End');
        await sleep(200);
        await resetStats(page);
        await page.evaluate(() => window.__bench.toFrame('keydown'));
        const keyMs = await profiled(cdp, `key-${n}`, async () => {
          await page.keyboard.type('x');
          return page.evaluate(() => window.__bench.timing);
        });
        await sleep(300);
        out.contentEdit = { ms: keyMs, ...(await stats(page)) };
      }
      await page.keyboard.press('Escape');
      await page.mouse.click(4, 400);
      await sleep(300);
    }

    // 6b. minimap shown: the same pan again
    await page.getByTestId('canvas-minimap-toggle').click();
    await page.mouse.move(640, 400);
    out.minimapPan = await framed(page, cdp, async () => {
      for (let i = 0; i < 60; i += 1) {
        await page.mouse.wheel(i < 30 ? 20 : -20, 0);
        await sleep(16);
      }
    });
    await page.getByTestId('canvas-minimap-toggle').click();

    // 5. cost of one edit's autosave, confirmation and recovery copy: a one-node drag and
    // the quiet after it, less the same time idle
    await sleep(600);
    const i0 = await busyMs(cdp);
    await sleep(1500);
    const idleMs = (await busyMs(cdp)) - i0;
    boxes = (await screenNodes(page)).filter((b) => ungroupedTextIds.has(b.id)).sort((a, b) => centre(a) - centre(b));
    // Only a node on top where it is pressed moves (the dragged block lies over others).
    const free = await nodesOnTop(page, boxes, (b) => [[b.cx, b.cy]]);
    const target = boxes.filter((_, i) => free[i])[1] ?? boxes[1];
    await page.evaluate(() => Object.assign(window.__bench.writes, { count: 0, bytes: 0, ms: 0 }));
    const q0 = await busyMs(cdp);
    const e0 = Date.now();
    await dragPath(page, { x: target.cx, y: target.cy }, 3, 30, 0);
    await sleep(Math.max(0, 1500 - (Date.now() - e0)));
    const q1 = await busyMs(cdp);
    const writes = await page.evaluate(() => ({ ...window.__bench.writes }));
    out.editSave = { busyMs: q1 - q0 - idleMs, writes: writes.count, writeMb: writes.bytes / 1048576, writeMs: writes.ms };

    // 6c. findFreeSpot on a crowded canvas: add a text node at the view's centre
    await resetStats(page);
    out.addNodeMs = await profiled(cdp, `add-${n}`, () => page.evaluate(async () => {
      document.querySelector('[data-testid="rail-add-node"]').click();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const count = () => document.querySelectorAll('[data-testid="canvas-node"]').length;
      const before = count();
      const t0 = performance.now();
      document.querySelector('[data-testid="add-node-text"]').click();
      while (count() === before && performance.now() - t0 < 10000) await new Promise((r) => setTimeout(r, 0));
      return performance.now() - t0;
    }));
    out.addRenders = (await stats(page)).renders;
    await page.keyboard.press('Escape');

    // 6d. adds in a row on the same page, as a user adds from the panel: each to the next free
    // spot of the view's centre, timed from the click to the node in the DOM and to the frame after.
    // A view with no free spot puts the node outside it, where no view mounts: then to the node in
    // the graph (a build that counts it) and the frame after.
    await sleep(600);
    const adds = [];
    for (let i = 0; i < addRepeats; i += 1) {
      await page.evaluate(async () => {
        if (!document.querySelector('[data-testid="add-node-text"]')) document.querySelector('[data-testid="rail-add-node"]').click();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      });
      adds.push(await profiled(cdp, `adds-${n}-${i}`, () => page.evaluate(async () => {
        const count = () => document.querySelectorAll('[data-testid="canvas-node"]').length + (window.__mivoCanvasStats?.graphNodes ?? 0);
        const before = count();
        const t0 = performance.now();
        document.querySelector('[data-testid="add-node-text"]').click();
        while (count() === before && performance.now() - t0 < 10000) await new Promise((r) => setTimeout(r, 0));
        const dom = performance.now() - t0;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return { dom, frame: performance.now() - t0 };
      })));
      await page.keyboard.press('Escape');
      await sleep(150);
    }
    out.adds = { domP50: pct(adds.map((a) => a.dom), 50), domP95: pct(adds.map((a) => a.dom), 95), frameP50: pct(adds.map((a) => a.frame), 50), frameP95: pct(adds.map((a) => a.frame), 95) };

    // 4. the step that records an undo entry: the first move of a node drag
    await sleep(600);
    boxes = (await screenNodes(page)).filter((b) => ungroupedTextIds.has(b.id)).sort((a, b) => centre(a) - centre(b));
    const pushMs = [];
    for (let i = 0; i < 20; i += 1) {
      const b = boxes[i % Math.min(boxes.length, 10)];
      await page.mouse.move(b.cx, b.cy);
      await page.mouse.down();
      pushMs.push(
        await page.evaluate(async ([x, y]) => {
          const t0 = performance.now();
          document.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, bubbles: true }));
          return performance.now() - t0;
        }, [b.cx + 6, b.cy]),
      );
      await page.mouse.move(b.cx + 6, b.cy);
      await page.mouse.move(b.cx, b.cy);
      await page.mouse.up();
    }
    out.undo = { pushP50: pct(pushMs, 50), pushP95: pct(pushMs, 95), ...undoMemory(n) };
    out.errors = errors.length;
  } finally {
    await context.close();
  }
  return out;
}

/** Edit-to-disk latency in the desktop build (stand-in bridge): keystrokes 60–400 ms apart
 * into one text node, each timed until the first project.json write that holds it; and
 * the single-write floor, a keystroke saved at once (the save-now event) timed the same way. */
async function runEditToDisk(browser, server, n) {
  const { project, ungroupedTextIds } = buildProject(n);
  const dir = `${FAKE_APP_DATA}/workspace`;
  const context = await browser.newContext({ viewport });
  const bridge = await installStandinBridge(context, {
    files: {
      [`${dir}/_mivo_studio_meta.json`]: JSON.stringify({ projects: [{ id: '1', name: 'bench' }], currentProjectId: '1', version: '2.8.1' }),
      [`${dir}/1/project.json`]: JSON.stringify(project),
    },
  });
  let nodeId = null;
  const writes = []; // { at, length } of the node's text in each completed write
  bridge.handle('write_project_file_atomic', async (args, _body, _state, builtin) => {
    const out = await builtin();
    if (nodeId && typeof args?.content === 'string') {
      const node = JSON.parse(args.content).nodes.find((x) => x.id === nodeId);
      writes.push({ at: Date.now(), length: (node?.content ?? '').length });
    }
    return out;
  });
  const page = await context.newPage();
  try {
    await page.goto(`${server.url}/?canvas-stats=1`);
    await page.waitForSelector('[data-testid="canvas-stage"][data-hydrated="true"]', { timeout: 120000 });
    await page.waitForSelector('[data-testid="canvas-node"]', { timeout: 120000 });
    await sleep(1500); // the load's own saves
    const centre = (b) => Math.hypot(b.cx - 640, b.cy - 400);
    const target = (await screenNodes(page)).filter((b) => ungroupedTextIds.has(b.id)).sort((a, b) => centre(a) - centre(b))[0];
    nodeId = target.id;
    await page.mouse.dblclick(target.cx, target.cy);
    const field = page.locator(`[data-node-id="${nodeId}"] textarea`);
    await field.waitFor();
    await field.press('End');
    let length = (await field.inputValue()).length;
    const landed = async (len, from) => {
      for (const end = Date.now() + 20000; Date.now() < end; await sleep(5)) {
        const w = writes.find((x) => x.length >= len && x.at >= from);
        if (w) return w.at - from;
      }
      return NaN;
    };
    // The floor: a keystroke, then the save-now event, timed from the event.
    const floor = [];
    for (let i = 0; i < 5; i += 1) {
      await field.press('y');
      length += 1;
      const at = await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => {
        const t = Date.now();
        window.dispatchEvent(new Event('mivo:save-current-project-now'));
        ok(t);
      })));
      floor.push(await landed(length, at));
      await sleep(400);
    }
    // User-paced typing.
    let r = 17;
    const rand = () => ((r = (r * 1103515245 + 12345) % 2147483648) / 2147483648);
    const presses = [];
    for (let i = 0; i < 40; i += 1) {
      await field.press('x');
      length += 1;
      presses.push({ at: Date.now(), length });
      await sleep(60 + rand() * 340);
    }
    const latency = [];
    for (const p of presses) latency.push(await landed(p.length, p.at));
    return { floorMs: pct(floor, 50), p50: pct(latency, 50), p95: pct(latency, 95) };
  } finally {
    await context.close();
  }
}

/** Heap held by 50 undo entries of one-node moves, against deep copies of the same states. */
function undoMemory(n) {
  const { project } = buildProject(n);
  const gc = globalThis.gc;
  if (!gc) return { perEntryKb: NaN, copyPerEntryKb: NaN, pushMsModule: NaN };
  const measure = (record) => {
    let state = { nodes: project.nodes.map((x) => ({ ...x })), edges: project.edges.map((x) => ({ ...x })) };
    gc();
    const h0 = process.memoryUsage().heapUsed;
    const keep = record();
    let pushMs = 0;
    for (let i = 0; i < 50; i += 1) {
      const t0 = performance.now();
      keep.push(state);
      pushMs += performance.now() - t0;
      const at = (i * 97) % state.nodes.length;
      state = { ...state, nodes: state.nodes.map((x, j) => (j === at ? { ...x, x: x.x + 10 } : x)) };
      // The workspace tells the history of each graph it shows (when the module can be told).
      keep.follow?.(state);
    }
    gc();
    const held = process.memoryUsage().heapUsed - h0;
    keep.done?.();
    return { kb: held / 1024 / 50, pushMs: pushMs / 50, state };
  };
  const history = measure(() => {
    const h = new UndoHistory();
    return { push: (s) => h.push(s), follow: h.follow ? (s) => h.follow(s) : undefined, h };
  });
  const copies = measure(() => {
    const list = [];
    return { push: (s) => list.push(JSON.parse(JSON.stringify(s))), list };
  });
  return { perEntryKb: history.kb, copyPerEntryKb: copies.kb, pushMsModule: history.pushMs };
}

const rows = [
  ['open to first paint of nodes (ms)', (r) => r.openMs],
  ['heap after load (MB)', (r) => r.heapLoadedMb],
  ['pan: frame p50 (ms)', (r) => r.pan.p50],
  ['pan: frame p95 (ms)', (r) => r.pan.p95],
  ['pan: main-thread busy per frame (ms)', (r) => r.pan.busyPerFrame],
  ['pan: node-view renders', (r) => r.pan.renders],
  ['pan: node-view mounts', (r) => r.pan.mounts],
  ['pan: motion p95, frames that moved the view (ms)', (r) => r.pan.motionP95],
  ['pan: wheel event to view change p95 (ms)', (r) => r.pan.latencyP95],
  ['pan: long tasks during it', (r) => r.pan.longTasks],
  ['pan: storage writes during it', (r) => r.pan.storageWrites],
  ['wheel stream: frame p95 (ms)', (r) => r.stream.p95],
  ['wheel stream: motion p95 (ms)', (r) => r.stream.motionP95],
  ['wheel stream: longest still interval (ms)', (r) => r.stream.stillMax],
  ['wheel stream: longest still interval within a gesture (ms)', (r) => r.stream.stillInGestureMax],
  ['wheel stream: wheel event to view change p95 (ms)', (r) => r.stream.latencyP95],
  ['wheel stream: busy per frame (ms)', (r) => r.stream.busyPerFrame],
  ['wheel stream: long tasks during it', (r) => r.stream.longTasks],
  ['wheel stream: storage writes during it', (r) => r.stream.storageWrites],
  ['600 px pan: storage writes in the 1.5 s after', (r) => r.afterPan.writes],
  ['600 px pan: storage MB written in the 1.5 s after', (r) => r.afterPan.writeMb],
  ['600 px pan: busy in the 1.5 s after, less idle (ms)', (r) => r.afterPan.busyMs],
  ['drag 1 node: frame p95 (ms)', (r) => r.drag1.p95],
  ['drag 1 node: busy per frame (ms)', (r) => r.drag1.busyPerFrame],
  ['drag 1 node: renders per frame that drew any (mean)', (r) => r.drag1.rendersPerDrawnFrame],
  ['drag 1 node: renders in the busiest frame', (r) => r.drag1.rendersMaxFrame],
  ['drag 50 nodes: frame p95 (ms)', (r) => r.dragMany.p95],
  ['drag 50 nodes: busy per frame (ms)', (r) => r.dragMany.busyPerFrame],
  ['drag 50 nodes: renders per frame that drew any (mean)', (r) => r.dragMany.rendersPerDrawnFrame],
  ['drag 50 nodes: renders in the busiest frame', (r) => r.dragMany.rendersMaxFrame],
  ['drag 50 nodes: node-view renders in all', (r) => r.dragMany.renders],
  ['selection extension: press to next frame (ms)', (r) => r.extend?.ms],
  ['selection extension: node-view renders', (r) => r.extend?.renders],
  ['one content edit: key to next frame (ms)', (r) => r.contentEdit?.ms],
  ['one content edit: node-view renders', (r) => r.contentEdit?.renders],
  ['zoom burst: frame p50 (ms)', (r) => r.zoom.p50],
  ['zoom burst: frame p95 (ms)', (r) => r.zoom.p95],
  ['zoom burst: busy per frame (ms)', (r) => r.zoom.busyPerFrame],
  ['zoom burst: renders per frame that drew any (mean)', (r) => r.zoom.rendersPerDrawnFrame],
  ['zoom burst: node-view renders in all', (r) => r.zoom.renders],
  ['zoom burst: motion p95 (ms)', (r) => r.zoom.motionP95],
  ['undo: record step p50 (ms)', (r) => r.undo.pushP50],
  ['undo: record step p95 (ms)', (r) => r.undo.pushP95],
  ['undo: heap per entry, 50 one-node moves (KB)', (r) => r.undo.perEntryKb],
  ['undo: same with deep copies per entry (KB)', (r) => r.undo.copyPerEntryKb],
  ['undo: push (ms)', (r) => r.undo.pushMsModule],
  ['one edit: busy in the 1.5 s after, less idle (ms)', (r) => r.editSave.busyMs],
  ['one edit: storage writes', (r) => r.editSave.writes],
  ['one edit: storage MB written', (r) => r.editSave.writeMb],
  ['marquee release to next frame (ms)', (r) => r.marqueeReleaseMs],
  ['minimap shown, pan: frame p95 (ms)', (r) => r.minimapPan.p95],
  ['minimap shown, pan: busy per frame (ms)', (r) => r.minimapPan.busyPerFrame],
  ['add node (free spot) to DOM (ms)', (r) => r.addNodeMs],
  ['add node: node-view renders', (r) => r.addRenders],
  [`${addRepeats} adds in a row: click to DOM p50 (ms)`, (r) => r.adds.domP50],
  [`${addRepeats} adds in a row: click to DOM p95 (ms)`, (r) => r.adds.domP95],
  [`${addRepeats} adds in a row: click to next frame p50 (ms)`, (r) => r.adds.frameP50],
  [`${addRepeats} adds in a row: click to next frame p95 (ms)`, (r) => r.adds.frameP95],
  ['save: single write, keystroke to disk (ms)', (r) => r.editDisk.floorMs],
  ['user-paced typing: edit to disk p50 (ms)', (r) => r.editDisk.p50],
  ['user-paced typing: edit to disk p95 (ms)', (r) => r.editDisk.p95],
  ['user-paced typing: edit to disk p50 / single write', (r) => r.editDisk.p50 / r.editDisk.floorMs],
  ['user-paced typing: edit to disk p95 / single write', (r) => r.editDisk.p95 / r.editDisk.floorMs],
];

// Real bodies: the page's files and the media in one folder, so the media are same-origin.
let servedDir = process.env.BENCH_DIST ?? join(root, 'dist');
if (realBodies) {
  const dir = await mkdtemp(join(tmpdir(), 'mivo-bench-bodies-'));
  await cp(servedDir, dir, { recursive: true });
  await mkdir(join(dir, 'bench-media'));
  const ff = (...args) => execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args]);
  ff('-f', 'lavfi', '-i', 'testsrc=size=640x360', '-frames:v', '1', join(dir, 'bench-media/picture.png'));
  ff('-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=25', '-t', '2', '-c:v', 'libvpx', '-b:v', '200k', join(dir, 'bench-media/clip.webm'));
  ff('-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=22050', '-t', '3', '-ac', '1', join(dir, 'bench-media/tone.wav'));
  servedDir = dir;
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
}
const server = await serveDist(servedDir);
const browser = await launchBrowser();
const results = {};
try {
  // The first page of a browser runs cold: a throwaway run of the first size warms it like the others.
  if (process.env.BENCH_WARM !== '0' && !process.env.BENCH_SAVE_ONLY) await runSize(browser, server, sizes[0]);
  for (const n of sizes) {
    const t0 = Date.now();
    // A size that fails is reported and leaves its column empty; the others still print.
    try {
      // BENCH_SAVE_ONLY=1 measures only the edit-to-disk rows.
      results[n] = process.env.BENCH_SAVE_ONLY ? {} : await runSize(browser, server, n);
      results[n].editDisk = await runEditToDisk(browser, server, n);
    } catch (error) {
      results[n] = {};
      console.error(`${n} nodes: failed after ${((Date.now() - t0) / 1000).toFixed(1)} s: ${String(error?.message ?? error).split('\n')[0]}`);
      continue;
    }
    const seen = process.env.BENCH_SAVE_ONLY ? '' : `, ${results[n].selected} selected by the marquee${results[n].blockFound ? '' : ' (no marquee box over exactly 50 whole nodes on screen)'}, ${results[n].errors} page errors`;
    console.error(`${n} nodes: ${((Date.now() - t0) / 1000).toFixed(1)} s${seen}`);
  }
} finally {
  await browser.close();
  await server.close();
}

const base = results[sizes[0]];
const fmt = (v) => (Number.isFinite(v) ? (Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(2)) : '-');
const ratio = (v, b) => (Number.isFinite(v) && Number.isFinite(b) && b !== 0 ? `${(v / b).toFixed(2)}x` : '-');
console.log(`| figure | ${sizes.map((n, i) => (i ? `${n} nodes | ratio` : `${n} nodes`)).join(' | ')} |`);
console.log(`|---|${sizes.map((_, i) => (i ? '---|---' : '---')).join('|')}|`);
for (const [label, get] of process.env.BENCH_SAVE_ONLY ? rows.filter(([, get]) => String(get).includes('editDisk')) : rows) {
  const read = (r) => {
    try {
      return get(r);
    } catch {
      return NaN;
    }
  };
  const cells = sizes.map((n, i) => {
    const v = read(results[n]);
    return i ? `${fmt(v)} | ${ratio(v, read(base))}` : fmt(v);
  });
  console.log(`| ${label} | ${cells.join(' | ')} |`);
}
