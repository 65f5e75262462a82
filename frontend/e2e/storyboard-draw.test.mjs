// The storyboard board's drawing canvas on Chromium's real 2D canvas: strokes with pen
// pressure, the eraser, undo, the lasso's fill and move, the mapping under the view zoom,
// the canvas size change, and a drawing that survives save and close.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { canvasProject, nodeCenter, openCanvas, storedProject, until } from './support/canvas.mjs';

const doodle = { id: 'd1', type: 'doodle', x: 0, y: 0, width: 320, height: 180, name: 'doodle 0101-1', content: '' };

/** RGBA of board pixel (x, y) of the working canvas. */
const pixel = (page, x, y) =>
  page.$eval('[data-testid="storyboard-canvas"]', (c, [px, py]) => Array.from(c.getContext('2d').getImageData(px, py, 1, 1).data), [x, y]);

/** How many pixels of column x, rows y0..y1, are darker than mid grey and opaque. */
const darkRun = (page, x, y0, y1) =>
  page.$eval(
    '[data-testid="storyboard-canvas"]',
    (c, [px, a, b]) => {
      const d = c.getContext('2d').getImageData(px, a, 1, b - a).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 200 && d[i] < 128) n += 1;
      return n;
    },
    [x, y0, y1],
  );

/** The client position of board pixel (x, y) as the surface lies on screen now. */
async function client(page, x, y) {
  const r = await page.getByTestId('storyboard-surface').boundingBox();
  const { w, h } = await page.$eval('[data-testid="storyboard-canvas"]', (c) => ({ w: c.width, h: c.height }));
  return { x: r.x + (x * r.width) / w, y: r.y + (y * r.height) / h };
}

async function drag(page, points, { steps = 8 } = {}) {
  const [first, ...rest] = points;
  const a = await client(page, ...first);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  for (const p of rest) {
    const b = await client(page, ...p);
    await page.mouse.move(b.x, b.y, { steps });
  }
  await page.mouse.up();
}

/** A stroke from a pen at a fixed pressure, as the pointer events a tablet sends. */
async function penStroke(page, from, to, pressure) {
  const a = await client(page, ...from);
  const b = await client(page, ...to);
  await page.evaluate(
    ([a, b, pressure]) => {
      const surface = document.querySelector('[data-testid="storyboard-surface"]');
      const send = (target, type, p) =>
        target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 7, pointerType: 'pen', pressure, clientX: p.x, clientY: p.y, buttons: type === 'pointerup' ? 0 : 1 }));
      send(surface, 'pointerdown', a);
      for (let i = 1; i <= 10; i += 1) send(surface, 'pointermove', { x: a.x + ((b.x - a.x) * i) / 10, y: a.y + ((b.y - a.y) * i) / 10 });
      send(surface, 'pointerup', b);
    },
    [a, b, pressure],
  );
}

async function openBoard(page) {
  const at = await nodeCenter(page, doodle.id);
  await page.mouse.dblclick(at.x, at.y);
  await page.getByTestId('storyboard-board').waitFor();
  // The active board is on the canvas once the canvas has the board's size.
  await until(async () => (await page.$eval('[data-testid="storyboard-canvas"]', (c) => c.width)) > 300, 'the board on the canvas');
}

const isBlack = ([r, g, b, a]) => r < 40 && g < 40 && b < 40 && a === 255;
const isWhite = ([r, g, b, a]) => r > 245 && g > 245 && b > 245 && a === 255;

test('draw, erase, undo, lasso fill and move on the real canvas; the drawing survives save and reopen', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project: canvasProject([doodle]) });
  const { page, errors } = app;
  try {
    await openBoard(page);
    const zoom = page.getByTestId('storyboard-zoom-readout');
    assert.equal(await zoom.textContent(), '55%');

    // Full opacity with the key 0; a line across the board.
    await page.keyboard.press('0');
    await drag(page, [[200, 200], [700, 200]]);
    assert.ok(isBlack(await pixel(page, 450, 200)), 'the stroke is on the canvas');

    // A pen at half pressure paints half the width: size 18 gives 9 pixels, a mouse 18.
    for (let i = 0; i < 13; i += 1) await page.keyboard.press(']');
    await penStroke(page, [900, 400], [1300, 400], 0.5);
    await drag(page, [[900, 600], [1300, 600]]);
    const pen = await darkRun(page, 1100, 380, 420);
    const mouse = await darkRun(page, 1100, 580, 620);
    assert.ok(pen >= 8 && pen <= 10, `pen stroke ${pen} px wide`);
    assert.ok(mouse >= 17 && mouse <= 19, `mouse stroke ${mouse} px wide`);

    // The eraser leaves transparent pixels; undo brings the line back (white under it, as restored).
    await page.keyboard.press('e');
    await drag(page, [[450, 150], [450, 250]]);
    assert.equal((await pixel(page, 450, 200))[3], 0, 'erased pixels are transparent');
    await page.keyboard.press('Control+z');
    await until(async () => isBlack(await pixel(page, 450, 200)), 'undo restores the line');

    // Lasso around part of the line, fill it red, then move it down.
    await page.keyboard.press('l');
    await drag(page, [[250, 150], [400, 150], [400, 250], [250, 250]], { steps: 12 });
    await page.getByTestId('storyboard-color').click();
    await page.getByTitle('#f73d36').click();
    await page.getByTestId('storyboard-fill-selection').click();
    const [r, g, b] = await pixel(page, 300, 170);
    assert.ok(r > 200 && g < 120 && b < 120, `filled red, got ${r},${g},${b}`);
    await page.keyboard.press('v');
    await drag(page, [[300, 200], [300, 600]]);
    const isRed = ([r, g, b, a]) => r > 200 && g < 120 && b < 120 && a === 255;
    assert.equal((await pixel(page, 300, 200))[3], 0, 'the lifted place is transparent');
    assert.ok(isRed(await pixel(page, 320, 600)), 'the filled region moved down');
    assert.ok(isBlack(await pixel(page, 600, 200)), 'the line outside the selection stays');

    // Zoomed in by wheel turns, a dot still lands under the pointer.
    const stage = await page.getByTestId('storyboard-stage').boundingBox();
    await page.mouse.move(stage.x + 40, stage.y + 40);
    for (let i = 0; i < 10; i += 1) await page.mouse.wheel(0, -100);
    await until(async () => (await zoom.textContent()) === '65%', 'zoom 65 %');
    await page.keyboard.press('p');
    await page.keyboard.press('0');
    await drag(page, [[1500, 300], [1501, 300]], { steps: 1 });
    assert.ok(isBlack(await pixel(page, 1500, 300)), 'the dot lands at the mapped board pixel');

    // Save and close: the node's picture is the flattened board, its document version 3.
    await page.getByTestId('storyboard-save-close').click();
    await page.getByTestId('storyboard-board').waitFor({ state: 'detached' });
    const saved = await until(async () => {
      const n = (await storedProject(page))?.nodes?.find((x) => x.id === doodle.id);
      return n?.doodleData?.version === 3 && n;
    }, 'the saved node');
    assert.match(saved.content, /^data:image\/png;base64,/);
    assert.deepEqual(saved.doodleData.canvasSize, { w: 1920, h: 1080 });

    // Reopened, the drawing is back; the hole of the move shows white now (flattened).
    await openBoard(page);
    assert.ok(isRed(await pixel(page, 320, 600)));
    assert.ok(isWhite(await pixel(page, 300, 200)));

    // A canvas size change resamples the board: 1:1 shrinks the 1920 px width to 1080.
    await page.getByTestId('storyboard-canvas-size').click();
    await page.getByText('1080 x 1080').click();
    await until(async () => (await page.$eval('[data-testid="storyboard-canvas"]', (c) => `${c.width}x${c.height}`)) === '1080x1080', 'the 1:1 canvas');
    // The old 1500, 300 dot is at 1500 * 0.5625, 300 * 0.5625 + the white band above.
    const band = (1080 - 1080 * 0.5625) / 2;
    await until(async () => isBlack(await pixel(page, Math.round(1500 * 0.5625), Math.round(300 * 0.5625 + band))), 'the resampled dot');
    assert.ok(isWhite(await pixel(page, 540, 20)), 'white band above the resampled drawing');
    assert.deepEqual(errors, []);
  } finally {
    await app.done();
  }
});
