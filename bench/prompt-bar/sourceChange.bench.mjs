// Nodes redrawn when one source of a node changes: a target with 40 upstream image nodes
// against one with a single upstream image, in the same run, in the production build
// (?canvas-stats=1 counts node-view renders per node). The change is the user's: the
// source's model chosen in its own prompt bar, which the target reads through its
// references. Only the source and the target should draw again. Prints both counts,
// the nodes drawn and the ratio 40 : 1.
// Run after a production build of the frontend, with the local account service up:
//   bash scripts/with-account-service.sh node bench/prompt-bar/sourceChange.bench.mjs
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const { launchBrowser, serveDist } = await import(join(root, 'frontend/e2e/support/browser.mjs'));
const { seedProjectScript } = await import(join(root, 'frontend/e2e/support/canvas.mjs'));

const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

// The upstream images in a grid above the target, all on screen at zoom 0.35; the one
// that changes (u0) in the middle column, so that its bar has room.
function project(count) {
  const ups = Array.from({ length: count }, (_, i) => ({
    id: `u${i}`, type: 'image', x: (((i + 3) % 8) - 3) * 340, y: -900 + Math.floor(i / 8) * 240, width: 320, height: 180, content: pixel, generationModelId: 'gpt-image-2',
  }));
  return {
    nodes: [...ups, { id: 'T', type: 'image', x: 0, y: 700, width: 320, height: 180, generationModelId: 'gpt-image-2' }],
    edges: ups.map((u) => ({ id: `${u.id}-T`, source: u.id, sourceHandle: 'right', target: 'T', targetHandle: 'left' })),
    historyItems: [],
    viewport: { zoom: 0.35, centerX: 0, centerY: 0 },
  };
}

async function measure(browser, server, count) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(seedProjectScript(project(count)));
  const page = await context.newPage();
  await page.goto(`${server.url}/?canvas-stats=1`);
  await page.waitForSelector('[data-testid="canvas-stage"][data-hydrated="true"]');
  const source = page.locator('[data-testid="canvas-node"][data-node-id="u0"]');
  await source.click({ position: { x: 10, y: 10 } });
  await page.getByTestId('canvas-node-model-button').click();
  const menu = page.getByTestId('canvas-node-model-menu');
  await menu.waitFor();
  await page.waitForTimeout(300);
  const before = await page.evaluate(() => ({ ...window.__mivoCanvasStats.byId }));
  await menu.locator('button', { hasText: 'MJ V7' }).click();
  await page.waitForTimeout(600);
  const after = await page.evaluate(() => ({ ...window.__mivoCanvasStats.byId }));
  await context.close();
  return Object.keys(after).filter((id) => (after[id] ?? 0) > (before[id] ?? 0)).sort();
}

const [server, browser] = await Promise.all([serveDist(), launchBrowser()]);
try {
  const one = await measure(browser, server, 1);
  const forty = await measure(browser, server, 40);
  console.log(`nodes redrawn when one source changes   1 upstream ${one.length} (${one.join(', ')})   40 upstream ${forty.length} (${forty.join(', ')})   ratio ${(forty.length / one.length).toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
}
