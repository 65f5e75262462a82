// The prompt bar of a node with 40 upstream image nodes against one with a single
// upstream image, in the same run on the node test page: keypress-to-paint in the
// editor and frame-time p95 while the reference strip scrolls. Prints both figures and
// the ratio 40 : 1.
//   node bench/prompt-bar/promptBar.bench.mjs
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const { launchBrowser, serveDist } = await import(join(root, 'frontend/e2e/support/browser.mjs'));
const { buildNodeHarness, HARNESS_PATH } = await import(join(root, 'frontend/e2e/node-harness/build.mjs'));

const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const keys = 120;
const wheels = 60;

function graph(count) {
  const ups = Array.from({ length: count }, (_, i) => ({ id: `u${i}`, type: 'image', x: 0, y: 0, content: pixel }));
  return {
    nodes: [{ id: 'T', type: 'image', x: 400, y: 150, promptSegments: ups.slice(0, Math.min(count, 10)).map((u) => ({ type: 'reference', nodeId: u.id })) }, ...ups],
    edges: ups.map((u) => ({ id: `${u.id}-T`, source: u.id, sourceHandle: 'right', target: 'T', targetHandle: 'left' })),
    targets: ['T'],
  };
}

const probe = `(() => {
  const rec = { key: 0, keyToPaint: [], frames: [], last: 0, on: false };
  addEventListener('keydown', (e) => { rec.key = e.timeStamp; }, true);
  addEventListener('input', () => { const t0 = rec.key; requestAnimationFrame(() => rec.keyToPaint.push(performance.now() - t0)); }, true);
  const tick = (t) => { if (rec.on) { if (rec.last) rec.frames.push(t - rec.last); rec.last = t; } requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  window.__bench = rec;
})()`;

const quantile = (list, q) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const median = (list) => quantile(list, 0.5);

async function measure(browser, server, count) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(probe);
  await page.addInitScript((props) => {
    window.__harnessProps = props;
  }, graph(count));
  await page.goto(`${server.url}${HARNESS_PATH}?view=promptBar`);
  const editor = page.getByTestId('canvas-node-prompt-input');
  await editor.waitFor();
  await editor.click();
  await page.keyboard.press('End');
  for (let i = 0; i < keys; i++) await page.keyboard.type('a');
  await page.waitForTimeout(100);
  const keyToPaint = await page.evaluate(() => window.__bench.keyToPaint.slice());
  const strip = await page.locator('.reference-strip-scroll').boundingBox();
  await page.mouse.move(strip.x + strip.width / 2, strip.y + strip.height / 2);
  await page.evaluate(() => Object.assign(window.__bench, { on: true, frames: [], last: 0 }));
  for (let i = 0; i < wheels; i++) {
    await page.mouse.wheel(0, i % 20 < 10 ? 40 : -40);
    await page.waitForTimeout(16);
  }
  const frames = await page.evaluate(() => {
    window.__bench.on = false;
    return window.__bench.frames.slice();
  });
  await context.close();
  return { keyToPaint: median(keyToPaint), keyToPaintP95: quantile(keyToPaint, 0.95), scrollP95: quantile(frames, 0.95) };
}

const [server, browser] = await Promise.all([buildNodeHarness().then((d) => serveDist(d)), launchBrowser()]);
try {
  const one = await measure(browser, server, 1);
  const forty = await measure(browser, server, 40);
  const row = (name, a, b) => console.log(`${name.padEnd(28)} 1 upstream ${a.toFixed(2)} ms   40 upstream ${b.toFixed(2)} ms   ratio ${(b / a).toFixed(2)}`);
  row('keypress to paint, median', one.keyToPaint, forty.keyToPaint);
  row('keypress to paint, p95', one.keyToPaintP95, forty.keyToPaintP95);
  row('strip scroll frame p95', one.scrollP95, forty.scrollP95);
} finally {
  await browser.close();
  await server.close();
}
