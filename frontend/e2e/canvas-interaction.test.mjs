import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { node, nodeCenter, openCanvas, sleep, storedProject, until, view } from './support/canvas.mjs';
import { pollUntil } from './support/poll.mjs';

// Three text nodes in a row and an edge a → b; the world origin shows at the canvas centre (640, 400).
const project = {
  nodes: [node('aaaaaaaaa', -400, 0), node('bbbbbbbbb', 0, 0), node('ccccccccc', 400, 0)],
  edges: [{ id: 'edge-ab', source: 'aaaaaaaaa', sourceHandle: 'right', target: 'bbbbbbbbb', targetHandle: 'left' }],
  historyItems: [],
  viewport: { zoom: 1, centerX: 0, centerY: 0 },
};
const ids = () => [];
const positions = (page) => page.evaluate(() => [...document.querySelectorAll('[data-testid="canvas-node"][data-node-id]')].map((el) => [el.dataset.nodeId, el.style.left]));
const selected = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-testid="canvas-node"][data-node-id]')].filter((el) => el.dataset.selected === 'true').map((el) => el.dataset.nodeId));
void ids;

async function ready(page) {
  await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]').dataset.pan === '640,400');
  await page.locator('[data-testid="canvas-node"][data-node-id="ccccccccc"]').waitFor();
}

async function drag(page, from, to, { steps = 8, modifiers = [] } = {}) {
  await page.mouse.move(from.x, from.y);
  for (const m of modifiers) await page.keyboard.down(m);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await sleep(40);
  await page.mouse.up();
  for (const m of modifiers) await page.keyboard.up(m);
  await sleep(40);
}

/** Groups the selection from the toolbar and gives it the green quick colour. */
async function groupAndColourGreen(page) {
  await page.getByTestId('multi-select-group').click();
  await page.getByTestId('group-frame').waitFor();
  await page.getByTestId('multi-select-color').click();
  await page.getByTestId('group-color-#22c55e').click();
  await page.waitForFunction(() => document.querySelector('[data-testid="group-frame"]').style.background.includes('34, 197, 94'));
}

/** Selects b alone, drags its right handle onto c, and waits for the second edge. */
async function connectBToC(page) {
  const b = await nodeCenter(page, 'bbbbbbbbb');
  await page.mouse.click(b.x, b.y - 60);
  const handle = await page.locator('[data-testid="canvas-node"][data-node-id="bbbbbbbbb"] [data-testid="canvas-node-handle-right"]').boundingBox();
  const c = await nodeCenter(page, 'ccccccccc');
  await drag(page, { x: handle.x + handle.width / 2, y: handle.y + handle.height / 2 }, { x: c.x, y: c.y - 50 });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-edge"]').length === 2);
}

test('marquee, shift-click, multi-drag with one undo, and the selection toolbar', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await ready(page);
    // Marquee over a and b from empty canvas above-left: both nodes selected, frame shown.
    await drag(page, { x: 100, y: 200 }, { x: 700, y: 500 });
    assert.deepEqual((await selected(page)).sort(), ['aaaaaaaaa', 'bbbbbbbbb']);
    assert.equal(await page.getByTestId('selection-frame').count(), 1);
    // Shift-click adds c, shift-click again removes it.
    const c = await nodeCenter(page, 'ccccccccc');
    await page.keyboard.down('Shift');
    await page.mouse.click(c.x, c.y - 60);
    await page.keyboard.up('Shift');
    assert.equal((await selected(page)).length, 3);
    await page.keyboard.down('Shift');
    await page.mouse.click(c.x, c.y - 60);
    await page.keyboard.up('Shift');
    assert.deepEqual((await selected(page)).sort(), ['aaaaaaaaa', 'bbbbbbbbb']);

    // Dragging one of three selected (and framed) nodes moves all three; one undo restores all.
    await drag(page, { x: 100, y: 200 }, { x: 1200, y: 500 });
    assert.equal((await selected(page)).length, 3);
    const before = await positions(page);
    const b = await nodeCenter(page, 'bbbbbbbbb');
    // While it moves, the views follow the pointer without drawing again; each draws once at the drop.
    const renders = () => page.evaluate(() => window.__mivoCanvasStats.nodeRenders);
    await page.mouse.move(b.x, b.y - 60);
    await page.mouse.down();
    await page.mouse.move(b.x + 5, b.y - 60);
    await sleep(60);
    await page.evaluate(() => window.__mivoCanvasStats.reset());
    await page.mouse.move(b.x + 37, b.y - 60 + 111, { steps: 8 });
    await sleep(60);
    assert.equal(await renders(), 0);
    const mid = await nodeCenter(page, 'bbbbbbbbb');
    assert.ok(Math.abs(mid.x - (b.x + 37)) < 1 && Math.abs(mid.y - (b.y + 111)) < 1, JSON.stringify(mid));
    await page.mouse.up();
    await sleep(60);
    assert.ok((await renders()) <= 3);
    const after = await positions(page);
    assert.ok(after.every(([id, left], i) => id === before[i][0] && left !== before[i][1]));
    await page.keyboard.press('Control+z');
    await sleep(50);
    assert.deepEqual(await positions(page), before);

    // Toolbar: group, colour, arrange, ungroup.
    await groupAndColourGreen(page);
    await page.getByTestId('multi-select-arrange-button').click();
    await page.getByTestId('multi-select-arrange-vertical').click();
    await sleep(50);
    const lefts = new Set((await positions(page)).map(([, left]) => left));
    assert.equal(lefts.size, 1);
    await page.getByTestId('multi-select-group').click();
    await sleep(50);
    assert.equal(await page.getByTestId('group-frame').count(), 0);
    await until(async () => (await storedProject(page)).nodes.every((n) => !n.groupId && !n.groupColor), 'the ungrouped nodes saved');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('add each type from the rail, connect by a handle, delete with the key, alt-drag duplicates', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await ready(page);
    for (const type of ['text', 'image', 'video', 'audio', 'doodle']) {
      await page.getByTestId('rail-add-node').click();
      await page.getByTestId(`add-node-${type}`).click();
    }
    const types = await page.evaluate(() => [...document.querySelectorAll('[data-testid="canvas-node"][data-node-id]')].map((el) => el.dataset.nodeType));
    // A drawing node shows as an image node.
    assert.deepEqual(types.slice(3), ['text', 'image', 'video', 'audio', 'image']);

    // b → c by dragging b's right handle (shown while b is selected alone) onto c.
    await connectBToC(page);

    // Delete b: it and both of its edges go, saved at once; undo brings all back.
    const b = await nodeCenter(page, 'bbbbbbbbb');
    // Past the double-click time of the press on b before the drag: this press selects, it does not open b for editing.
    await sleep(700);
    await page.mouse.click(b.x, b.y - 60);
    // b's two edges are lit: each runs two dash strokes, offset 30 → 0 in 0.8 s and 202 → 0 in 1.45 s.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-edge"] path').length === 8);
    const flows = await page.evaluate(() =>
      [...document.querySelectorAll('[data-testid="canvas-edge"] path')].flatMap((p) =>
        p.getAnimations().map((a) => {
          const t = a.effect.getTiming();
          return [...a.effect.getKeyframes().map((k) => parseFloat(k.strokeDashoffset)), t.duration, t.iterations];
        }),
      ),
    );
    assert.deepEqual(flows.map(String).sort(), ['202,0,1450,Infinity', '202,0,1450,Infinity', '30,0,800,Infinity', '30,0,800,Infinity']);
    await page.keyboard.press('Delete');
    // Asked from the test: this Chromium can leave an in-page wait unanswered once the lit edges go.
    await pollUntil(() => page.evaluate(() => !document.querySelector('[data-testid="canvas-node"][data-node-id="bbbbbbbbb"]')), 'b deleted', 10_000);
    const stored = await storedProject(page);
    assert.ok(!stored.nodes.some((n) => n.id === 'bbbbbbbbb'));
    assert.equal(stored.edges.length, 0);
    await page.mouse.click(5, 790);
    await page.keyboard.press('Control+z');
    await page.locator('[data-testid="canvas-node"][data-node-id="bbbbbbbbb"]').waitFor();
    assert.equal(await page.locator('[data-testid="canvas-edge"]').count(), 2);

    // Alt-drag leaves a in place and moves a copy with a new seven-character id.
    const a = await nodeCenter(page, 'aaaaaaaaa');
    const count = await page.locator('[data-testid="canvas-node"][data-node-id]').count();
    await drag(page, { x: a.x, y: a.y - 60 }, { x: a.x, y: a.y + 200 }, { modifiers: ['Alt'] });
    assert.equal(await page.locator('[data-testid="canvas-node"][data-node-id]').count(), count + 1);
    const copyId = await page.evaluate(() => [...document.querySelectorAll('[data-testid="canvas-node"][data-node-id]')].at(-1).dataset.nodeId);
    assert.match(copyId, /^[0-9a-z]{7}$/);
    assert.deepEqual((await nodeCenter(page, 'aaaaaaaaa')).box, a.box);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('copy and paste keeps the inner edge with new ids; the slider zooms; the minimap moves the view', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await ready(page);
    await drag(page, { x: 100, y: 200 }, { x: 700, y: 500 });
    await page.mouse.move(640, 650);
    await page.keyboard.press('Control+c');
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-node"][data-node-id]').length === 5);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-edge"]').length === 2);
    const saved = await until(async () => {
      const p = await storedProject(page);
      return p.nodes.length === 5 && p.edges.length === 2 && p;
    }, 'the pasted nodes and edge saved');
    const fresh = saved.nodes.slice(3).map((n) => n.id);
    assert.ok(fresh.every((id) => /^[0-9a-z]{7}$/.test(id)));
    const pastedEdge = saved.edges.find((e) => e.id !== 'edge-ab');
    assert.ok(fresh.includes(pastedEdge.source) && fresh.includes(pastedEdge.target));
    assert.match(pastedEdge.id, /^[0-9a-z]{7}$/);

    await page.evaluate(() => window.__mivoCanvasStats.reset());
    await page.getByTestId('canvas-zoom-slider').fill('250');
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]').dataset.scale === '2.5');
    // The node views take the new scale once the zoom has settled: each one shown draws once.
    await page.waitForFunction(() => {
      const shown = [...document.querySelectorAll('[data-testid="canvas-node"][data-node-id]')].map((el) => el.dataset.nodeId);
      return shown.length > 0 && shown.every((id) => window.__mivoCanvasStats.byId[id] >= 1);
    });

    await page.getByTestId('canvas-minimap-toggle').click();
    const before = await view(page);
    const map = await page.getByTestId('canvas-minimap').boundingBox();
    // The map sits in the bottom-left block's CSS zoom: a press maps through the drawn size.
    const frame = await page.evaluate(() => {
      const c = document.querySelector('[data-testid="canvas-minimap"]');
      let zoom = 1;
      for (let e = c; e; e = e.parentElement) zoom *= parseFloat(getComputedStyle(e).zoom) || 1;
      return { frame: c.dataset.frame.split(' ').map(Number), width: c.width, height: c.height, zoom };
    });
    assert.notEqual(frame.zoom, 1);
    await page.evaluate(() => window.__mivoCanvasStats.reset());
    // Whole pixels: mouse events report integer client coordinates.
    const cx = Math.round(map.x + 20);
    const cy = Math.round(map.y + 20);
    await page.mouse.click(cx, cy);
    const after = await view(page);
    assert.notDeepEqual([after.x, after.y], [before.x, before.y]);
    const [minX, minY, k, offX, offY] = frame.frame;
    const world = { x: (((cx - map.x) / map.width) * frame.width - offX) / k + minX, y: (((cy - map.y) / map.height) * frame.height - offY) / k + minY };
    const stage = await page.getByTestId('canvas-stage').boundingBox();
    assert.ok(Math.abs(stage.width / 2 - world.x * after.scale - after.x) < 1.5, 'the pressed point comes to the centre (x)');
    assert.ok(Math.abs(stage.height / 2 - world.y * after.scale - after.y) < 1.5, 'the pressed point comes to the centre (y)');
    assert.equal(await page.evaluate(() => window.__mivoCanvasStats.nodeRenders), 0);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a node added just before a press and a keystroke stays, on screen and stored', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await ready(page);
    await page.locator('[data-testid="canvas-node"][data-node-id="aaaaaaaaa"]').dblclick();
    await page.waitForFunction(() => document.querySelector('textarea[data-node-id="aaaaaaaaa"]')?.readOnly === false);
    await page.evaluate(() => document.querySelector('[data-testid="rail-add-node"]').click());
    await page.waitForSelector('[data-testid="add-node-text"]');
    // The add lands after an await; the press and the keystroke come before its render.
    await page.evaluate(async () => {
      const microtasks = async () => {
        for (let i = 0; i < 20; i += 1) await Promise.resolve();
      };
      document.querySelector('[data-testid="add-node-text"]').click();
      await microtasks();
      const other = document.querySelector('[data-testid="canvas-node"][data-node-id="ccccccccc"]');
      const r = other.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, button: 0, clientX: r.left + 20, clientY: r.top + 20 };
      other.dispatchEvent(new MouseEvent('mousedown', at));
      other.dispatchEvent(new MouseEvent('mouseup', at));
      await microtasks();
      const field = document.querySelector('textarea[data-node-id="aaaaaaaaa"]');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(field, 'typed');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-node"]').length === 4);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes.length === 4);
    const stored = await storedProject(page);
    assert.equal(stored.nodes.find((n) => n.id === 'aaaaaaaaa').content, 'typed');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a connection drawn by a handle, grouping, colouring and a corner resize are each one undo step', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  const places = () => page.evaluate(() => [...document.querySelectorAll('[data-testid="canvas-node"][data-node-id]')].map((el) => [el.dataset.nodeId, el.style.left, el.style.top]));
  const edgeCount = () => page.locator('[data-testid="canvas-edge"]').count();
  const frameBackground = () => page.evaluate(() => document.querySelector('[data-testid="group-frame"]')?.style.background ?? null);
  const undo = async () => {
    await page.keyboard.press('Control+z');
    await sleep(80);
  };
  try {
    await ready(page);
    // A move first: each later undo must leave it standing.
    const c0 = await nodeCenter(page, 'ccccccccc');
    const start = await places();
    await drag(page, { x: c0.x, y: c0.y - 60 }, { x: c0.x + 60, y: c0.y + 40 });
    const moved = await places();
    assert.notDeepEqual(moved, start);

    // b → c by b's right handle; undo takes back the edge only.
    await connectBToC(page);
    await undo();
    assert.equal(await edgeCount(), 1);
    assert.deepEqual(await places(), moved);

    // Group a and b, colour them by a quick swatch, then twice by the custom input; each undo takes back one of these.
    await drag(page, { x: 100, y: 200 }, { x: 700, y: 500 });
    await groupAndColourGreen(page);
    await page.getByTestId('multi-select-color').click();
    const custom = page.locator('[data-testid="multi-select-color-picker"] input[type="color"]');
    await custom.fill('#ff0000');
    await custom.fill('#0000ff');
    await page.waitForFunction(() => document.querySelector('[data-testid="group-frame"]').style.background.includes('0, 0, 255'));
    // The keys go to the canvas again once the colour field has lost the focus.
    await custom.evaluate((el) => el.blur());
    await undo();
    assert.match(await frameBackground(), /34, 197, 94/);
    await undo();
    assert.doesNotMatch(await frameBackground(), /34, 197, 94/);
    await undo();
    assert.equal(await page.getByTestId('group-frame').count(), 0);
    assert.equal(await edgeCount(), 1);
    assert.deepEqual(await places(), moved);

    // A corner resize of c: undo brings back its size, the move stays.
    await page.mouse.click(5, 790);
    const c1 = await nodeCenter(page, 'ccccccccc');
    await page.mouse.click(c1.x, c1.y - 60);
    const box = await page.locator('[data-testid="canvas-node"][data-node-id="ccccccccc"] [data-testid="canvas-node-box"]').boundingBox();
    await page.mouse.move(box.x + box.width - 4, box.y + box.height - 4);
    const grip = await page.locator('[data-testid="canvas-node"][data-node-id="ccccccccc"] [data-testid="canvas-node-resize-handle"]').boundingBox();
    await drag(page, { x: grip.x + grip.width / 2, y: grip.y + grip.height / 2 }, { x: grip.x + 90, y: grip.y + 70 });
    const sized = await nodeCenter(page, 'ccccccccc');
    assert.ok(sized.box.width > box.width + 40, JSON.stringify([sized.box, box]));
    await undo();
    assert.ok(Math.abs((await nodeCenter(page, 'ccccccccc')).box.width - c1.box.width) < 1);
    assert.deepEqual(await places(), moved);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('after a drag of several nodes the next press on empty canvas is a plain click, not a marquee; a short jiggle is no drag', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await ready(page);
    const cases = [
      // [pointer travel of the selection drag, whether the next marquee acts as a click]
      [{ dx: 60, dy: 40 }, true],
      [{ dx: 3, dy: 2 }, false],
    ];
    for (const [move, swallowed] of cases) {
      await drag(page, { x: 100, y: 200 }, { x: 1200, y: 500 });
      assert.equal((await selected(page)).length, 3);
      const b = await nodeCenter(page, 'bbbbbbbbb');
      await drag(page, { x: b.x, y: b.y - 60 }, { x: b.x + move.dx, y: b.y - 60 + move.dy }, { steps: 3 });
      assert.equal((await selected(page)).length, 3, 'the drag keeps the selection');
      // A marquee over a alone.
      const a = await nodeCenter(page, 'aaaaaaaaa');
      await drag(page, { x: a.box.x - 30, y: a.box.y - 30 }, { x: a.box.x + a.box.width + 10, y: a.box.y + a.box.height + 10 });
      assert.deepEqual(await selected(page), swallowed ? [] : ['aaaaaaaaa'], JSON.stringify(move));
      // The one after it is a marquee again.
      await drag(page, { x: a.box.x - 30, y: a.box.y - 30 }, { x: a.box.x + a.box.width + 10, y: a.box.y + a.box.height + 10 });
      assert.deepEqual(await selected(page), ['aaaaaaaaa']);
    }
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
