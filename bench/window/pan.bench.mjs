// A pan of the canvas in the real window (WebKitGTK, driven by WebKitWebDriver like
// tests/desktop): the canvas benchmark's synthetic project of 50 and 5,000 nodes opened at
// zoom 0.5 in a 1280 × 800 window, panned by the page's own wheel path (120 wheel events on
// the canvas, a circle of 24 px steps, one every 16 ms), frames timed in the page
// (requestAnimationFrame deltas while the pan runs). Prints frames per second, frame p50 and
// p95 per size, and each 5,000-node figure's ratio to the 50-node run of the same binary.
// BENCH_BEFORE=<binary> measures a second binary in the same run (rounds alternate).
//   scripts/sandbox.sh bash scripts/with-account-service.sh node bench/window/pan.bench.mjs
//   BENCH_ROUNDS=3 BENCH_SIZES=50,5000
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildProject } from '../canvas/project.mjs';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const { BINARY, makeProfile, setWindowSize, startDesktop, until } = await import(join(root, 'tests/desktop/support/desktop.mjs'));

const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const sizes = (process.env.BENCH_SIZES ?? '50,5000').split(',').map(Number);
const builds = [{ name: 'this build', binary: BINARY }];
if (process.env.BENCH_BEFORE) builds.unshift({ name: 'before', binary: resolve(process.env.BENCH_BEFORE) });

/** The profile's only project: the grid of `n` nodes at zoom 0.5, as the canvas benchmark opens it. */
function seed(profile, n) {
  const dir = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
  mkdirSync(join(dir, 'bench'), { recursive: true });
  const { project } = buildProject(n);
  project.viewport = { zoom: 0.5, centerX: 1280, centerY: 800 };
  writeFileSync(join(dir, 'bench', 'project.json'), JSON.stringify(project));
  writeFileSync(join(dir, '_mivo_studio_meta.json'), JSON.stringify({ projects: [{ id: 'bench', name: '基准' }], currentProjectId: 'bench', version: '2.8.1' }));
}

// The pan, run inside the page: wheel events on the canvas element 16 ms apart, frames
// counted from the first event to two frames after the last.
const panScript = `
  const done = arguments[arguments.length - 1];
  const stage = document.querySelector('[data-canvas-stage]');
  const r = stage.getBoundingClientRect();
  const deltas = [];
  let last = 0, on = true;
  const tick = (t) => { if (last) deltas.push(t - last); last = t; if (on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const t0 = performance.now();
  let i = 0;
  const step = () => {
    const a = (i / 120) * Math.PI * 2;
    stage.dispatchEvent(new WheelEvent('wheel', { deltaX: Math.round(24 * Math.cos(a)), deltaY: Math.round(24 * Math.sin(a)), clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }));
    i += 1;
    if (i < 120) setTimeout(step, 16);
    else requestAnimationFrame(() => requestAnimationFrame(() => { on = false; done({ ms: performance.now() - t0, deltas }); }));
  };
  step();`;

const quantile = (list, q) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const median = (list) => quantile(list, 0.5);

async function measure(build, n) {
  const profile = await makeProfile();
  seed(profile, n);
  const app = await startDesktop({ profile, env: { MIVO_BINARY: build.binary } });
  try {
    await setWindowSize(app, 1280, 800);
    await until(async () => (await app.script(`return document.querySelector('[data-testid="canvas-world"]')?.dataset.scale === '0.5' && document.querySelectorAll('[data-testid="canvas-node"]').length > 0`)), 'the project open at zoom 0.5', 120000);
    // Let the open settle: two seconds without a long frame (at most twenty).
    await app.asyncScript(`const done = arguments[0]; const t0 = performance.now(); let last = t0, calm = 0;
      const tick = (t) => { calm = t - last < 50 ? calm + (t - last) : 0; last = t; if (calm > 2000 || t - t0 > 20000) done(null); else requestAnimationFrame(tick); };
      requestAnimationFrame(tick);`);
    const { ms, deltas } = await app.asyncScript(panScript);
    return { fps: (deltas.length * 1000) / ms, p50: median(deltas), p95: quantile(deltas, 0.95) };
  } finally {
    await app.close();
  }
}

const results = new Map();
for (let r = 0; r < rounds; r += 1) {
  const order = r % 2 ? [...builds].reverse() : builds;
  for (const build of order) {
    for (const n of sizes) {
      const res = await measure(build, n);
      const key = `${build.name}|${n}`;
      results.set(key, [...(results.get(key) ?? []), res]);
      console.error(`round ${r + 1} ${build.name} ${n}: ${res.fps.toFixed(1)} frames/s, frame p50 ${res.p50.toFixed(1)} p95 ${res.p95.toFixed(1)} ms`);
    }
  }
}

const fmt = (v) => (Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(1));
console.log(`\nPan in the real window, median of ${rounds} rounds (ratio: 5,000 nodes against ${sizes[0]} of the same binary)\n`);
console.log(`| build | figure | ${sizes.map((n) => `${n} nodes`).join(' | ')} | ratio |`);
console.log(`|---|---|${sizes.map(() => '---').join('|')}|---|`);
for (const build of builds) {
  for (const [label, key] of [['frames per second', 'fps'], ['frame p50 (ms)', 'p50'], ['frame p95 (ms)', 'p95']]) {
    const vals = sizes.map((n) => median((results.get(`${build.name}|${n}`) ?? []).map((x) => x[key])));
    console.log(`| ${build.name} | ${label} | ${vals.map(fmt).join(' | ')} | ${(vals[vals.length - 1] / vals[0]).toFixed(2)}x |`);
  }
}
