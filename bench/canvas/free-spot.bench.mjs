// One add in a full view: a grid of text nodes over a 1280 × 800 view at zoom 0.5 (50 or 5,000
// nodes; see `fullView` for the grids: spread beyond the view, packed into it, packed with room
// for one node), and the add panel's free-spot search from the view's centre for a 320 × 180
// text node (gap 24, clamped into the view less the rail, the workspace's spatial index given).
// The search is bundled from this tree and from baseline revisions and timed in Node in the same
// run, the variants taking turns: cold (the first search of a freshly loaded module, as the one
// add of a page) and warm (median of 40 in a row). Prints medians, each ratio to the first
// baseline and whether each variant chose this tree's spot.
//   node bench/canvas/free-spot.bench.mjs
// BENCH_BASE=<rev>[,<rev>…]: the baselines (default 4f30f6b^, the search before the in-view scan).
// BENCH_ZOOMS=0.5,0.2: the zooms of the view; BENCH_LAYOUTS=spread,packed,room; BENCH_SAMPLES=<n>
// cold samples (31).
// BENCH_PAGE=<folder>[,<folder>…]: the add in the page too (Chromium, inside scripts/sandbox.sh with
// the account service): this build (dist/, or BENCH_DIST) and the builds in the folders, ratios to
// the first; the add panel's 文本 clicked, to the node in the DOM or the graph (`?canvas-stats=1`);
// one add a page at zoom 0.5, BENCH_PAGES pages a build, grid and size (9), taking turns.
// BENCH_WINDOW=<binary>[,<binary>…]: the add in the real window too (inside scripts/sandbox.sh with
// the account service, GDK_SCALE 1): build/mivo and the binaries, the 文本 entry pressed with the
// X mouse (xdotool), from the click sent to the node in the page; BENCH_WINDOWS windows a binary,
// grid and size (5), taking turns. BENCH_SKIP_MODULE=1 leaves out the search in Node.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const requireFrontend = createRequire(join(root, 'frontend/package.json'));
const esbuild = await import(requireFrontend.resolve('esbuild'));

const sizes = [50, 5000];
const zooms = (process.env.BENCH_ZOOMS ?? '0.5,0.2').split(',').map(Number);
const layouts = (process.env.BENCH_LAYOUTS ?? 'spread,packed,room').split(',');
const bases = (process.env.BENCH_BASE ?? '4f30f6b^').split(',').filter(Boolean);
const samples = Number(process.env.BENCH_SAMPLES) || 31;
const view = { width: 1280, height: 800, rail: 72 };
const node = { width: 320, height: 180, gap: 24 };
const cell = { x: 340, y: 210 };

/** The search's modules as they were at `rev` (null: this tree), with the rest of the tree. */
async function bundle(rev) {
  const own = /frontend\/canvas\/graph\/(factories|freeRoom|spatialIndex)\.ts$/;
  const atRev = {
    name: 'at-rev',
    setup(build) {
      build.onLoad({ filter: own }, (args) => ({
        contents: execFileSync('git', ['show', `${rev}:${args.path.slice(root.length + 1)}`], { cwd: root, encoding: 'utf8' }),
        loader: 'ts',
      }));
    },
  };
  const out = await esbuild.build({
    stdin: {
      contents: "export { findFreeSpotAfter } from './canvas/graph/factories'; export { SpatialIndex } from './canvas/graph/spatialIndex'; export { clampNodeIntoView } from './canvas/view/viewport';",
      resolveDir: join(root, 'frontend'),
      loader: 'ts',
    },
    bundle: true, format: 'esm', write: false, platform: 'node', logLevel: 'error', plugins: rev ? [atRev] : [],
  });
  return out.outputFiles[0].text;
}

let loads = 0;
/** A fresh instance of the bundle: its functions run cold. */
const load = (text) => import(`data:text/javascript;base64,${Buffer.from(`${text}\n//${(loads += 1)}`).toString('base64')}`);

/**
 * `n` text nodes in a grid over the view, its centre on the view's: `spread`, rows 340 × 210
 * apart (rows up to 400 apart, fewer and longer, where fewer nodes must fill the view), reaching
 * beyond the view; `packed`, as many rows as columns over the visible canvas only (so nodes
 * overlap at 5,000); `room`, the packed grid less the nodes in the way of one spot halfway to
 * the view's top left corner (the view not full). Null when the nodes cannot fill the view.
 */
function fullView(n, zoom, layout) {
  const worldW = view.width / zoom;
  const worldH = view.height / zoom;
  let cols;
  let dx = cell.x;
  let dy;
  if (layout === 'packed' || layout === 'room') {
    cols = Math.round(Math.sqrt((n * (view.width - view.rail)) / view.height));
    dx = (worldW - view.rail / zoom) / cols;
    dy = worldH / Math.ceil(n / cols);
  } else {
    cols = Math.max(Math.ceil(worldW / cell.x) + 1, Math.round(Math.sqrt(n * 1.6)));
    let rows = Math.ceil(n / cols);
    if (rows * cell.y < worldH + 2 * cell.y) {
      rows = Math.ceil(worldH / 400) + 1;
      cols = Math.floor(n / rows);
    }
    dy = Math.max(cell.y, Math.ceil(worldH / (rows - 1)));
    if (dy > 400 || (cols - 1) * cell.x < worldW) return null;
  }
  let nodes = Array.from({ length: n }, (_, i) => ({ id: `node-${i}`, type: 'text', x: (i % cols) * dx, y: Math.floor(i / cols) * dy, name: `text ${i + 1}`, content: `第 ${i + 1} 段文字` }));
  const centre = { x: ((cols - 1) * dx) / 2, y: (Math.floor((n - 1) / cols) * dy) / 2 };
  // The visible canvas (less the rail) centred on the grid.
  if (layout !== 'spread') centre.x -= view.rail / zoom / 2;
  if (layout === 'room') {
    const spot = { x: centre.x - worldW / 4, y: centre.y - worldH / 4 };
    nodes = nodes.filter((m) => Math.abs(m.x - spot.x) >= node.width + node.gap || Math.abs(m.y - spot.y) >= node.height + node.gap);
  }
  return { nodes, centre, zoom, pan: { x: view.width / 2 - centre.x * zoom, y: view.height / 2 - centre.y * zoom } };
}

const widthOf = (n) => (typeof n.width === 'number' && n.width ? n.width : node.width);
const heightOf = (n) => (typeof n.height === 'number' && n.height ? n.height : node.height);

function search(m, scene, index) {
  const constrain = (x, y, width, height) =>
    m.clampNodeIntoView({ x, y, width, height, canvasWidth: view.width, canvasHeight: view.height, pan: scene.pan, scale: scene.zoom, padding: 64, leftInset: view.rail });
  const options = { ...node, getNodeWidth: widthOf, getNodeHeight: heightOf, constrain, index };
  return m.findFreeSpotAfter(null, scene.centre.x, scene.centre.y, scene.nodes, options).spot;
}

const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];

async function moduleRun() {
  const variants = [...bases.map((rev) => ({ name: rev, rev })), { name: 'this tree', rev: null }];
  for (const v of variants) v.text = await bundle(v.rev);
  const rows = [];
  const scenes = layouts.flatMap((layout) => zooms.flatMap((zoom) => sizes.map((n) => ({ layout, zoom, n, scene: fullView(n, zoom, layout) }))));
  for (const { layout, zoom, n, scene } of scenes.filter((s) => s.scene)) {
    const cold = new Map(variants.map((v) => [v, []]));
    const warm = new Map();
    const spots = new Map();
    for (let s = 0; s < samples; s += 1)
      for (const v of s % 2 ? [...variants].reverse() : variants) {
        const m = await load(v.text);
        const index = new m.SpatialIndex(scene.nodes, widthOf, heightOf);
        const t0 = performance.now();
        spots.set(v, search(m, scene, index));
        cold.get(v).push(performance.now() - t0);
        if (s === 0) {
          const times = [];
          for (let k = 0; k < 40; k += 1) {
            const t1 = performance.now();
            search(m, scene, index);
            times.push(performance.now() - t1);
          }
          warm.set(v, median(times));
        }
      }
    const mine = spots.get(variants[variants.length - 1]);
    const [lo, top, hi, bottom] = [(-scene.pan.x + view.rail) / zoom, -scene.pan.y / zoom, (-scene.pan.x + view.width) / zoom, (-scene.pan.y + view.height) / zoom];
    const onNode = (p) => scene.nodes.some((m) => Math.abs(m.x - p.x) < (widthOf(m) + node.width) / 2 && Math.abs(m.y - p.y) < (heightOf(m) + node.height) / 2);
    const where = (p) => `${p.x >= lo && p.x <= hi && p.y >= top && p.y <= bottom ? 'in' : 'outside'} the view, ${onNode(p) ? 'on a node' : 'clear'}`;
    for (const v of variants) rows.push({ layout, zoom, n, v, cold: median(cold.get(v)), warm: warm.get(v), same: spots.get(v).x === mine.x && spots.get(v).y === mine.y, where: where(spots.get(v)) });
  }
  console.log(`Free-spot search in a full view (Node ${process.version}, ${samples} cold samples, warm median of 40)\n`);
  console.log('| grid | zoom | search | 50 nodes: cold ms (ratio) | warm ms (ratio) | 5,000 nodes: cold ms (ratio) | warm ms (ratio) | spot at 5,000 |');
  console.log('|---|---|---|---|---|---|---|---|');
  const at = (layout, zoom, n, v) => rows.find((r) => r.layout === layout && r.zoom === zoom && r.n === n && r.v === v);
  const cellOf = (r, key) => `${r[key].toFixed(2)} (${(r[key] / at(r.layout, r.zoom, r.n, variants[0])[key]).toFixed(2)}x)`;
  for (const layout of layouts)
    for (const zoom of zooms)
      for (const v of variants) {
        const [a, b] = sizes.map((n) => at(layout, zoom, n, v));
        if (!a && !b) continue;
        const cells = (r) => (r ? `${cellOf(r, 'cold')} | ${cellOf(r, 'warm')}` : 'no full view | -');
        console.log(`| ${layout} | ${zoom} | ${v.name} | ${cells(a)} | ${cells(b)} | ${b ? `${b.where}${b.same ? " (this tree's)" : ''}` : '-'} |`);
      }
}

/** One add in a fresh page of `build`: the click on the add panel's 文本 to the node in the DOM or the graph (ms). */
async function oneAdd(browser, build, layout, n) {
  const { nodes, centre } = fullView(n, 0.5, layout);
  const project = { nodes, edges: [], historyItems: [], viewport: { zoom: 0.5, centerX: centre.x, centerY: centre.y } };
  const context = await browser.newContext({ viewport: { width: view.width, height: view.height } });
  await context.addInitScript(`(() => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.setItem('mivo_ai_studio_project_data', ${JSON.stringify(JSON.stringify({ 1: project }))});
    localStorage.setItem('mivo_ai_studio_current_project', '1');
  })()`);
  try {
    const page = await context.newPage();
    await page.goto(`${build.server.url}/?canvas-stats=1`);
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]')?.dataset.scale === '0.5' && document.querySelector('[data-testid="canvas-node"]'), null, { timeout: 120000 });
    // The open settled: a second of frames without a long one (at most ten).
    await page.evaluate(() => new Promise((done) => {
      const t0 = performance.now();
      let last = t0;
      let calm = 0;
      const tick = (t) => {
        calm = t - last < 50 ? calm + (t - last) : 0;
        last = t;
        if (calm > 1000 || t - t0 > 10000) done();
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    }));
    return await page.evaluate(async () => {
      document.querySelector('[data-testid="rail-add-node"]').click();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const count = () => document.querySelectorAll('[data-testid="canvas-node"]').length + (window.__mivoCanvasStats?.graphNodes ?? 0);
      const before = count();
      const t0 = performance.now();
      document.querySelector('[data-testid="add-node-text"]').click();
      while (count() === before && performance.now() - t0 < 10000) await new Promise((r) => setTimeout(r, 0));
      return performance.now() - t0;
    });
  } finally {
    await context.close();
  }
}

async function pageRun(folders) {
  const { launchBrowser, serveDist } = await import(join(root, 'frontend/e2e/support/browser.mjs'));
  const builds = [
    ...folders.split(',').map((dir) => ({ name: basename(resolve(dir)), dir: resolve(dir) })),
    { name: 'this build', dir: resolve(process.env.BENCH_DIST ?? join(root, 'dist')) },
  ];
  const pages = Number(process.env.BENCH_PAGES) || 9;
  const browser = await launchBrowser();
  const times = new Map();
  try {
    for (const b of builds) b.server = await serveDist(b.dir);
    // The first page of a browser runs cold: one not counted.
    await oneAdd(browser, builds[0], layouts[0], sizes[0]);
    for (let p = 0; p < pages; p += 1)
      for (const layout of layouts)
        for (const n of sizes)
          for (const b of p % 2 ? [...builds].reverse() : builds) {
            const key = `${b.name}/${layout}/${n}`;
            times.set(key, [...(times.get(key) ?? []), await oneAdd(browser, b, layout, n)]);
          }
  } finally {
    await browser.close();
    for (const b of builds) await b.server?.close();
  }
  console.log(`\nOne add in a full view in the page (Chromium, zoom 0.5, ${pages} pages a build, grid and size, medians; click to the node in the DOM or the graph)\n`);
  console.log(`| grid | build | 50 nodes: ms (ratio to ${builds[0].name}) | 5,000 nodes: ms (ratio) | 5,000 / 50 |`);
  console.log('|---|---|---|---|---|');
  for (const layout of layouts) {
    const med = (b, n) => median(times.get(`${b.name}/${layout}/${n}`));
    const ratio = (b, n) => `${(med(b, n) / med(builds[0], n)).toFixed(2)}x`;
    for (const b of builds) console.log(`| ${layout} | ${b.name} | ${med(b, 50).toFixed(1)} (${ratio(b, 50)}) | ${med(b, 5000).toFixed(1)} (${ratio(b, 5000)}) | ${(med(b, 5000) / med(b, 50)).toFixed(2)}x |`);
  }
}

/** One add in a fresh window of `binary`: the X click on the add panel's 文本 to the node in the page (ms). */
async function windowAdd(desktop, binary, layout, n) {
  const { makeProfile, setWindowSize, startDesktop, until } = desktop;
  const profile = await makeProfile();
  const { nodes, centre } = fullView(n, 0.5, layout);
  const dir = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
  mkdirSync(join(dir, 'bench'), { recursive: true });
  writeFileSync(join(dir, 'bench', 'project.json'), JSON.stringify({ nodes, edges: [], historyItems: [], viewport: { zoom: 0.5, centerX: centre.x, centerY: centre.y } }));
  writeFileSync(join(dir, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'bench', name: '基准' }], currentProjectId: 'bench', version: '2.8.1' }));
  const app = await startDesktop({ profile, env: { MIVO_BINARY: binary } });
  try {
    await setWindowSize(app, view.width, view.height);
    await until(() => app.script(`return document.querySelector('[data-testid="canvas-world"]')?.dataset.scale === '0.5' && !!document.querySelector('[data-testid="canvas-node"]')`), 'the project open at zoom 0.5', 120000);
    // The open settled: two seconds without a long frame (at most twenty).
    await app.asyncScript(`const done = arguments[0]; const t0 = performance.now(); let last = t0, calm = 0;
      const tick = (t) => { calm = t - last < 50 ? calm + (t - last) : 0; last = t; if (calm > 2000 || t - t0 > 20000) done(null); else requestAnimationFrame(tick); };
      requestAnimationFrame(tick);`);
    await app.script(`document.querySelector('[data-testid="rail-add-node"]').click(); return null`);
    await until(() => app.script(`return !!document.querySelector('[data-testid="add-node-text"]')`), 'the add panel');
    const [x, y] = await app.script(`const r = document.querySelector('[data-testid="add-node-text"]').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`);
    await app.script(`const ids = new Set([...document.querySelectorAll('[data-testid="canvas-node"]')].map((e) => e.dataset.nodeId));
      window.__added = null;
      window.__pressed = null;
      addEventListener('mousedown', (e) => { window.__pressed = e.target.closest('[data-testid="add-node-text"]') ? 'the entry' : String(e.target.tagName); }, { capture: true, once: true });
      const seen = new MutationObserver(() => {
        if ([...document.querySelectorAll('[data-testid="canvas-node"]')].some((e) => !ids.has(e.dataset.nodeId))) { window.__added = performance.timeOrigin + performance.now(); seen.disconnect(); }
      });
      seen.observe(document.body, { childList: true, subtree: true });
      return null;`);
    execFileSync('xdotool', ['mousemove', String(x), String(y)]);
    await until(() => app.script(`return document.querySelector('[data-testid="add-node-text"]')?.matches(':hover')`), 'the pointer over the entry');
    const t0 = performance.timeOrigin + performance.now();
    execFileSync('xdotool', ['click', '1']);
    const added = await until(() => app.script(`return window.__added`), 'the added node in the page');
    const pressed = await app.script(`return window.__pressed`);
    if (pressed !== 'the entry') throw new Error(`the click met ${pressed}, not the 文本 entry`);
    return added - t0;
  } finally {
    await app.close();
    await profile.remove();
  }
}

async function windowRun(binaries) {
  const desktop = await import(join(root, 'tests/desktop/support/desktop.mjs'));
  const builds = [...binaries.split(',').map((b) => ({ name: b, binary: resolve(b) })), { name: 'build/mivo', binary: desktop.BINARY }];
  const rounds = Number(process.env.BENCH_WINDOWS) || 5;
  const times = new Map();
  for (let r = 0; r < rounds; r += 1)
    for (const layout of layouts)
      for (const n of sizes)
        for (const b of r % 2 ? [...builds].reverse() : builds) {
          const key = `${b.name}/${layout}/${n}`;
          times.set(key, [...(times.get(key) ?? []), await windowAdd(desktop, b.binary, layout, n)]);
        }
  console.log(`\nOne add in a full view in the real window (WebKitGTK, GDK_SCALE 1, zoom 0.5, ${rounds} windows a binary, grid and size, medians; X click to the node in the page)\n`);
  console.log(`| grid | binary | 50 nodes: ms (ratio to ${builds[0].name}) | 5,000 nodes: ms (ratio) |`);
  console.log('|---|---|---|---|');
  for (const layout of layouts) {
    const med = (b, n) => median(times.get(`${b.name}/${layout}/${n}`));
    const ratio = (b, n) => `${(med(b, n) / med(builds[0], n)).toFixed(2)}x`;
    for (const b of builds) console.log(`| ${layout} | ${b.name} | ${med(b, 50).toFixed(1)} (${ratio(b, 50)}) | ${med(b, 5000).toFixed(1)} (${ratio(b, 5000)}) |`);
  }
}

if (!process.env.BENCH_SKIP_MODULE) await moduleRun();
if (process.env.BENCH_PAGE) await pageRun(process.env.BENCH_PAGE);
if (process.env.BENCH_WINDOW) await windowRun(process.env.BENCH_WINDOW);
