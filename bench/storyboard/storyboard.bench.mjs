// The storyboard board of a drawing node, in the production build in Chromium (like
// bench/canvas), each figure as a ratio to its baseline measured in the same run:
//  - canvas sizes 1920×1080, 2048×858 and 1080×1920 against 640×360: a stroke (press to the
//    frame after the release), its commit (main-thread time in the second after the release),
//    25 undo and 25 redo steps (key to the frame after it, mean), Save & Close (click to the
//    node's stored picture);
//  - 200 boards against 5 (640×360 each, every board with its own picture): opening (double
//    click to the board's picture on screen), switching boards (card click to the next frame,
//    mean of 10), the strip (scrolled from end to end: frame p95), Save & Close;
//  - a canvas size change over 20 boards against 1 board (menu choice to the resampled canvas).
// Run after a production build of the frontend:
//   node bench/storyboard/storyboard.bench.mjs          (BENCH_ROUNDS=3, medians)
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const { openCanvas, storedProject, until } = await import(join(root, 'frontend/e2e/support/canvas.mjs'));
const { openBoard, projectOf } = await import(join(root, 'frontend/e2e/support/storyboard.mjs'));
const rounds = Number(process.env.BENCH_ROUNDS ?? 3);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const doodle = (doodleData) => ({ id: 'd', type: 'doodle', x: 0, y: 0, width: 320, height: 180, name: '涂鸦', content: '', doodleData });

/** A board picture of `w`×`h` with something drawn on it, as a PNG data address (made in the page). */
const pictureScript = `async (w, h, i) => {
  const c = new OffscreenCanvas(w, h); const g = c.getContext('2d');
  g.fillStyle = '#fff'; g.fillRect(0, 0, w, h);
  g.fillStyle = 'hsl(' + (i * 37) % 360 + ', 70%, 50%)'; g.fillRect(w * 0.2, h * 0.2, w * 0.3, h * 0.4);
  g.strokeStyle = '#111'; g.lineWidth = Math.max(2, w / 200); g.beginPath(); g.moveTo(0, h); g.lineTo(w, 0); g.stroke();
  const blob = await c.convertToBlob({ type: 'image/png' });
  const bytes = new Uint8Array(await blob.arrayBuffer()); let s = ''; for (const b of bytes) s += String.fromCharCode(b);
  return 'data:image/png;base64,' + btoa(s);
}`;

async function pictures(w, h, count) {
  const app = await openCanvas({ project: projectOf([]) });
  try {
    const one = await app.page.evaluate(`(${pictureScript})(${w}, ${h}, 1)`);
    const list = [];
    for (let i = 0; i < Math.min(count, 8); i += 1) list.push(await app.page.evaluate(`(${pictureScript})(${w}, ${h}, ${i})`));
    return Array.from({ length: count }, (_, i) => list[i % list.length] ?? one);
  } finally {
    await app.done();
  }
}

function documentOf(size, pics) {
  const now = Date.now();
  return {
    version: 3,
    canvasSize: size,
    activeBoardId: 'b0',
    boards: pics.map((p, i) => ({ id: `b${i}`, name: `画板 ${i + 1}`, bitmapDataUrl: p, durationMs: 2000, createdAt: now, updatedAt: now, imageSlots: [] })),
  };
}

// Frame deltas and main-thread busy time, from the page.
const probe = `(() => {
  const rec = { frames: [], last: 0, on: false };
  const tick = (t) => { if (rec.on) { if (rec.last) rec.frames.push(t - rec.last); rec.last = t; } requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  window.__sb = rec;
})()`;
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
async function busyMs(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return (metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0) * 1000;
}
const quantile = (list, q) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const median = (list) => quantile(list, 0.5);
const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;

async function open(doc) {
  const app = await openCanvas({ project: projectOf([doodle(doc)]), initScripts: [probe] });
  const cdp = await app.page.context().newCDPSession(app.page);
  await cdp.send('Performance.enable');
  return { ...app, cdp };
}

async function saveAndClose(page) {
  const t0 = Date.now();
  const before = (await storedProject(page))?.nodes.find((n) => n.id === 'd')?.content ?? '';
  await page.getByTestId('storyboard-save-close').click();
  await page.getByTestId('storyboard-board').waitFor({ state: 'detached', timeout: 120000 });
  await until(async () => {
    const c = (await storedProject(page))?.nodes.find((n) => n.id === 'd')?.content ?? '';
    return c.startsWith('data:image/png') && c !== before;
  }, 'the saved storyboard', 120000);
  return Date.now() - t0;
}

async function openTimed(page) {
  const t0 = Date.now();
  await openBoard(page);
  return Date.now() - t0;
}

/** Stroke, commit, 25 undo and 25 redo, Save & Close at one canvas size. */
async function sizeRun(size, pic) {
  const app = await open(documentOf(size, [pic]));
  const { page, cdp } = app;
  try {
    await openBoard(page);
    await sleep(300);
    const box = await page.getByTestId('storyboard-surface').boundingBox();
    const at = (fx, fy) => [box.x + fx * box.width, box.y + fy * box.height];
    const strokeMs = [];
    const commitMs = [];
    for (let s = 0; s < 26; s += 1) {
      const y = 0.1 + (s % 26) * 0.03;
      const t0 = Date.now();
      await page.mouse.move(...at(0.2, y));
      await page.mouse.down();
      for (let i = 1; i <= 12; i += 1) await page.mouse.move(...at(0.2 + i * 0.05, y));
      await page.mouse.up();
      await nextFrame(page);
      strokeMs.push(Date.now() - t0);
      const b0 = await busyMs(cdp);
      await sleep(1000);
      commitMs.push((await busyMs(cdp)) - b0);
    }
    const key = async (combo) => {
      const t0 = Date.now();
      await page.keyboard.press(combo);
      await nextFrame(page);
      return Date.now() - t0;
    };
    const undo = [];
    for (let i = 0; i < 25; i += 1) undo.push(await key('Control+z'));
    const redo = [];
    for (let i = 0; i < 25; i += 1) redo.push(await key('Control+Shift+z'));
    const save = await saveAndClose(page);
    return { stroke: median(strokeMs), commit: median(commitMs), undo: mean(undo), redo: mean(redo), save, errors: app.errors.length };
  } finally {
    await app.done();
  }
}

/** Opening, switching, the strip and Save & Close with `count` boards. */
async function countRun(count, pics) {
  const app = await open(documentOf({ w: 640, h: 360 }, pics));
  const { page } = app;
  try {
    const openMs = await openTimed(page);
    await sleep(500);
    const cards = page.getByTestId('storyboard-board-card');
    const switchMs = [];
    for (let i = 1; i <= 10; i += 1) {
      const t0 = Date.now();
      await cards.nth(i % count).click();
      await nextFrame(page);
      switchMs.push(Date.now() - t0);
    }
    const strip = await page.getByTestId('storyboard-strip').boundingBox();
    await page.mouse.move(strip.x + strip.width / 2, strip.y + strip.height / 2);
    await page.evaluate(() => Object.assign(window.__sb, { on: true, frames: [], last: 0 }));
    for (let i = 0; i < 60; i += 1) {
      await page.mouse.wheel(0, i < 30 ? 120 : -120);
      await sleep(16);
    }
    const frames = await page.evaluate(() => {
      window.__sb.on = false;
      return window.__sb.frames.slice();
    });
    const save = await saveAndClose(page);
    return { open: openMs, switch: mean(switchMs), strip: quantile(frames, 0.95), save, errors: app.errors.length };
  } finally {
    await app.done();
  }
}

/** A canvas size change (16:9 → 1:1) over `count` boards. */
async function resizeRun(count, pics) {
  const app = await open(documentOf({ w: 1920, h: 1080 }, pics));
  const { page } = app;
  try {
    await openBoard(page);
    await sleep(300);
    const t0 = Date.now();
    await page.getByTestId('storyboard-canvas-size').click();
    await page.getByText('1080 x 1080').click();
    await until(async () => (await page.$eval('[data-testid="storyboard-canvas"]', (c) => `${c.width}x${c.height}`)) === '1080x1080', 'the 1:1 canvas', 120000);
    await nextFrame(page);
    const ms = Date.now() - t0;
    // The board list takes the change once every board is resampled: Save & Close waits for it.
    const save = await saveAndClose(page);
    return { resize: ms, save, errors: app.errors.length };
  } finally {
    await app.done();
  }
}

const sizes = [[640, 360], [1920, 1080], [2048, 858], [1080, 1920]];
const bySize = Object.fromEntries(sizes.map(([w, h]) => [`${w}x${h}`, []]));
const byCount = { 5: [], 200: [] };
const byResize = { 1: [], 20: [] };
const pics = {};
for (const [w, h] of sizes) pics[`${w}x${h}`] = (await pictures(w, h, 1))[0];
const smallPics = await pictures(640, 360, 200);
const bigPics = await pictures(1920, 1080, 20);
for (let r = 0; r < rounds; r += 1) {
  for (const [w, h] of sizes) bySize[`${w}x${h}`].push(await sizeRun({ w, h }, pics[`${w}x${h}`]));
  for (const n of [5, 200]) byCount[n].push(await countRun(n, smallPics.slice(0, n)));
  for (const n of [1, 20]) byResize[n].push(await resizeRun(n, bigPics.slice(0, n)));
  console.error(`round ${r + 1} of ${rounds} done`);
}

const med = (runs, k) => median(runs.map((x) => x[k]));
const cell = (v) => (Number.isFinite(v) ? (v >= 100 ? v.toFixed(0) : v.toFixed(1)) : '-');
console.log(`${rounds} rounds, medians; ratios to the baseline of the same run`);
console.log('\n| figure (ms) | 640×360 | 1920×1080 | ratio | 2048×858 | ratio | 1080×1920 | ratio |\n|---|---|---|---|---|---|---|---|');
for (const [name, k] of [['stroke: press to the frame after the release', 'stroke'], ['commit: main-thread time in the second after the release', 'commit'], ['undo step: key to the next frame (mean of 25)', 'undo'], ['redo step: key to the next frame (mean of 25)', 'redo'], ['Save & Close: click to the stored picture', 'save']]) {
  const base = med(bySize['640x360'], k);
  const cols = sizes.slice(1).map(([w, h]) => {
    const v = med(bySize[`${w}x${h}`], k);
    return `${cell(v)} | ${(v / base).toFixed(2)}x`;
  });
  console.log(`| ${name} | ${cell(base)} | ${cols.join(' | ')} |`);
}
console.log('pixels against 640×360: 1920×1080 9.00x, 2048×858 7.62x, 1080×1920 9.00x');
console.log('\n| figure (ms) | 5 boards | 200 boards | ratio |\n|---|---|---|---|');
for (const [name, k] of [['opening: double click to the picture on screen', 'open'], ['switching boards: card click to the next frame (mean of 10)', 'switch'], ['the strip scrolled end to end: frame p95', 'strip'], ['Save & Close: click to the stored picture', 'save']]) {
  const a = med(byCount[5], k), b = med(byCount[200], k);
  console.log(`| ${name} | ${cell(a)} | ${cell(b)} | ${(b / a).toFixed(2)}x |`);
}
console.log('boards: 40.00x');
console.log('\n| figure (ms) | 1 board | 20 boards | ratio |\n|---|---|---|---|');
for (const [name, k] of [['canvas size change 16:9 → 1:1: choice to the resampled canvas', 'resize'], ['Save & Close after it', 'save']]) {
  const a = med(byResize[1], k), b = med(byResize[20], k);
  console.log(`| ${name} | ${cell(a)} | ${cell(b)} | ${(b / a).toFixed(2)}x |`);
}
const errors = [...Object.values(bySize), ...Object.values(byCount), ...Object.values(byResize)].flat().reduce((a, r) => a + r.errors, 0);
console.log(`\npage errors: ${errors}`);
