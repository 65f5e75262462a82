// The media workbench on the node test page, in one run: a pointer move while drawing
// with 500 strokes on the active layer against 5 strokes (the live overlay drawn), and
// the commit of an edited 4096 × 4096 picture against a 1024 × 1024 one (the picture
// with one layer composed and encoded as PNG). Prints each figure and the two ratios.
//   node bench/workbench/workbench.bench.mjs
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const { launchBrowser, serveDist } = await import(join(root, 'frontend/e2e/support/browser.mjs'));
const { buildNodeHarness, HARNESS_PATH } = await import(join(root, 'frontend/e2e/node-harness/build.mjs'));

const moves = 200;
const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function page(browser, server, view, props = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const p = await context.newPage();
  await p.goto(`${server.url}${HARNESS_PATH}?view=${view}&props=${encodeURIComponent(JSON.stringify(props))}`);
  await p.waitForFunction(() => window.__ready);
  return { p, close: () => context.close() };
}

/** Median time from a pointer move until the overlay holds the new point, with `count` strokes already on the layer. */
async function drawMove(browser, server, count) {
  const { p, close } = await page(browser, server, 'draw', { overlay: true });
  try {
    await p.waitForFunction(() => window.__draw?.isDrawMode);
    return await p.evaluate(async ({ count, moves }) => {
      const d = window.__draw;
      const strokes = Array.from({ length: count }, (_, i) => ({
        id: `s${i}`, kind: 'freehand', color: '#f00', size: 3, opacity: 1,
        points: Array.from({ length: 24 }, (_, j) => ({ x: (i * 7 + j * 3) % 400, y: (i * 11 + j * 5) % 300 })),
      }));
      d.updateMediaDrawStrokes(strokes);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
      const box = document.querySelector('[data-testid="draw-box"]');
      const at = (type, x, y, buttons) => box.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: 100 + x, clientY: 100 + y, button: 0, buttons, pointerId: 1, isPrimary: true }));
      at('pointerdown', 10, 10, 1);
      const svg = box.querySelector('svg');
      const times = [];
      for (let i = 0; i < moves; i += 1) {
        const t0 = performance.now();
        // The overlay's change is seen right after React commits it.
        const drawn = new Promise((r) => {
          const mo = new MutationObserver(() => {
            mo.disconnect();
            r();
          });
          mo.observe(svg, { subtree: true, attributes: true, childList: true });
          setTimeout(r, 500);
        });
        at('pointermove', 20 + ((i * 7) % 370), 20 + ((i * 3) % 270), 1);
        await drawn;
        times.push(performance.now() - t0);
      }
      at('pointerup', 10, 10, 0);
      return times;
    }, { count, moves });
  } finally {
    await close();
  }
}

/** Median time of composing a side × side picture with one layer and encoding it as PNG. */
async function commit(browser, server, side, runs) {
  const { p, close } = await page(browser, server, 'ops');
  try {
    return await p.evaluate(async ({ side, runs }) => {
      const o = window.__ops;
      const canvas = (paint) => {
        const c = document.createElement('canvas');
        c.width = side;
        c.height = side;
        paint(c.getContext('2d'));
        return c.toDataURL('image/png');
      };
      const picture = canvas((ctx) => {
        const g = ctx.createLinearGradient(0, 0, side, side);
        g.addColorStop(0, '#123');
        g.addColorStop(1, '#fa3');
        ctx.fillStyle = g;
        ctx.fillRect(0, 0, side, side);
      });
      const layer = canvas((ctx) => {
        ctx.strokeStyle = '#f00';
        ctx.lineWidth = side / 100;
        ctx.strokeRect(side / 4, side / 4, side / 2, side / 2);
      });
      const times = [];
      for (let i = 0; i < runs; i += 1) {
        const t0 = performance.now();
        const composed = await o.composeLayers(picture, [{ visible: true, dataUrl: layer }], null);
        await o.canvasToPngBlob(composed);
        times.push(performance.now() - t0);
      }
      return times;
    }, { side, runs });
  } finally {
    await close();
  }
}

const server = await serveDist(await buildNodeHarness());
const browser = await launchBrowser();
try {
  const few = median(await drawMove(browser, server, 5));
  const many = median(await drawMove(browser, server, 500));
  const small = median(await commit(browser, server, 1024, 5));
  const large = median(await commit(browser, server, 4096, 3));
  console.log(`pointer move while drawing, 5 strokes:   ${few.toFixed(2)} ms`);
  console.log(`pointer move while drawing, 500 strokes: ${many.toFixed(2)} ms`);
  console.log(`ratio 500 : 5 = ${(many / few).toFixed(2)}`);
  console.log(`commit 1024 × 1024: ${small.toFixed(1)} ms`);
  console.log(`commit 4096 × 4096: ${large.toFixed(1)} ms`);
  console.log(`ratio 4096² : 1024² = ${(large / small).toFixed(2)} (pixels 16 : 1)`);
} finally {
  await browser.close();
  await server.close();
}
