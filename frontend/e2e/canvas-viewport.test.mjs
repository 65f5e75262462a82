import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { node, openCanvas, sleep, view } from './support/canvas.mjs';

test('wheel pans, ctrl+wheel zooms at the pointer, a burst in one frame composes, zoom stays in bounds', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas();
  const { page } = app;
  try {
    // The stored view (world origin at the centre) comes with the load.
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]').dataset.pan === '640,400');
    await page.mouse.move(400, 300);
    await page.mouse.wheel(30, -50);
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]').dataset.pan !== '640,400');
    let v = await view(page);
    assert.deepEqual([v.x, v.y, v.scale], [610, 450, 1]);

    // Ctrl+wheel: the world point under the pointer stays put.
    const before = { x: (400 - v.x) / v.scale, y: (300 - v.y) / v.scale };
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]').dataset.scale !== '1');
    v = await view(page);
    assert.equal(v.scale, 1.5);
    assert.ok(Math.abs((400 - v.x) / v.scale - before.x) < 1e-6);
    assert.ok(Math.abs((300 - v.y) / v.scale - before.y) < 1e-6);

    // Twenty events dispatched within one frame all count.
    const burst = await page.evaluate(async () => {
      const stage = document.querySelector('[data-testid="canvas-stage"]');
      const read = () => Number(document.querySelector('[data-testid="canvas-world"]').dataset.scale);
      const start = read();
      for (let i = 0; i < 20; i += 1) {
        stage.dispatchEvent(new WheelEvent('wheel', { deltaY: -10, ctrlKey: true, clientX: 400, clientY: 300, bubbles: true, cancelable: true }));
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { start, end: read() };
    });
    assert.ok(Math.abs(burst.end - Math.min(5, burst.start * 1.05 ** 20)) < 1e-9, JSON.stringify(burst));

    for (let i = 0; i < 20; i += 1) await page.evaluate(() => {
      document.querySelector('[data-testid="canvas-stage"]').dispatchEvent(new WheelEvent('wheel', { deltaY: -150, ctrlKey: true, clientX: 10, clientY: 10, bubbles: true, cancelable: true }));
    });
    await page.waitForTimeout(50);
    assert.equal((await view(page)).scale, 5);
    for (let i = 0; i < 40; i += 1) await page.evaluate(() => {
      document.querySelector('[data-testid="canvas-stage"]').dispatchEvent(new WheelEvent('wheel', { deltaY: 150, ctrlKey: true, clientX: 10, clientY: 10, bubbles: true, cancelable: true }));
    });
    await page.waitForTimeout(50);
    assert.equal((await view(page)).scale, 0.1);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a zoom burst only scales the world layer; each node view draws again once, when the burst settles', { timeout: E2E_TIMEOUT_MS }, async () => {
  const project = {
    nodes: [node('aaaaaaaaa', -400, 0), node('bbbbbbbbb', 0, 0), node('ccccccccc', 400, 0)],
    edges: [],
    historyItems: [],
    viewport: { zoom: 1, centerX: 0, centerY: 0 },
  };
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]').dataset.pan === '640,400');
    await page.locator('[data-testid="canvas-node"][data-node-id="ccccccccc"]').waitFor();
    await sleep(300);
    await page.evaluate(() => window.__mivoCanvasStats.reset());
    // Ten steps a frame apart, sent from inside the page (no protocol round trips between them).
    const during = await page.evaluate(async () => {
      const stage = document.querySelector('[data-testid="canvas-stage"]');
      let last = performance.now();
      let splits = 0;
      for (let i = 0; i < 10; i += 1) {
        stage.dispatchEvent(new WheelEvent('wheel', { deltaY: i < 5 ? -20 : 10, ctrlKey: true, clientX: 640, clientY: 400, bubbles: true, cancelable: true }));
        await new Promise((r) => requestAnimationFrame(r));
        if (performance.now() - last >= 250) splits += 1;
        last = performance.now();
      }
      return { renders: window.__mivoCanvasStats.nodeRenders, splits };
    });
    assert.notEqual((await view(page)).scale, 1);
    await page.waitForFunction((n) => window.__mivoCanvasStats.nodeRenders > n, during.renders, { timeout: 60_000 });
    await sleep(400);
    const after = await page.evaluate(() => window.__mivoCanvasStats.nodeRenders);
    // A frame near the settle wait (a loaded machine) ends the burst early: each part settles once.
    if (during.splits === 0) assert.equal(during.renders, 0);
    assert.ok(after >= 1 && after <= 3 * (during.splits + 1), `renders after the burst: ${after}, ${during.splits} early ends`);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a project opened at a stored view far from the origin draws no view of the nodes in between', { timeout: E2E_TIMEOUT_MS }, async () => {
  // A row from the origin to x = 20,000; the stored view looks at its far end.
  const nodes = Array.from({ length: 51 }, (_, i) => node(`row${String(i).padStart(6, '0')}`, i * 400, 0));
  const project = { nodes, edges: [], historyItems: [], viewport: { zoom: 0.5, centerX: 20000, centerY: 0 } };
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.locator('[data-testid="canvas-node"][data-node-id="row000050"]').waitFor();
    await sleep(600);
    const drawn = await page.evaluate(() => Object.keys(window.__mivoCanvasStats.byId));
    const between = drawn.filter((id) => Number(id.slice(3)) * 400 > 3000 && Number(id.slice(3)) * 400 < 17000);
    assert.deepEqual(between, []);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('an edge across the view stays drawn while both its ends are off-screen', { timeout: E2E_TIMEOUT_MS }, async () => {
  const project = {
    nodes: [node('a', -2000, 0), node('b', 2000, 0)],
    edges: [{ id: 'e1', source: 'a', target: 'b', sourceHandle: 'right', targetHandle: 'left' }],
    historyItems: [],
    viewport: { zoom: 1, centerX: 0, centerY: 0 },
  };
  const app = await openCanvas({ project });
  const { page } = app;
  const drawn = () => page.locator('[data-testid="canvas-edge"][data-edge-id="e1"]').count();
  try {
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]').dataset.pan === '640,400');
    await page.waitForSelector('[data-testid="canvas-edge"][data-edge-id="e1"]', { state: 'attached' });
    assert.equal(await page.locator('[data-node-id]').count(), 0, 'both ends are culled');
    const span = await page.$eval('[data-edge-id="e1"] path', (p) => {
      const r = p.getBoundingClientRect();
      return [r.left, r.right];
    });
    assert.ok(span[0] < 0 && span[1] > 1280, `the path spans the view: ${span}`);

    // Panned far below the path: the edge goes too; back again, it is drawn again.
    await page.mouse.move(640, 400);
    for (let i = 0; i < 12; i += 1) await page.mouse.wheel(0, 200);
    await page.waitForFunction(() => !document.querySelector('[data-edge-id="e1"]'));
    for (let i = 0; i < 12; i += 1) await page.mouse.wheel(0, -200);
    await page.waitForSelector('[data-testid="canvas-edge"][data-edge-id="e1"]', { state: 'attached' });
    assert.equal(await drawn(), 1);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
