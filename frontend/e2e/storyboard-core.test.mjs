// The storyboard board in the app: a drawing node opens it on a double click, a stroke
// survives save and close into the node and the project, the board opens on it again, and
// the board keeps its keys from the workspace while open; the two downloads leave the board
// open and the node as it was.
import { describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { openCanvas, storedProject } from './support/canvas.mjs';
import { openBoard, projectOf } from './support/storyboard.mjs';

const doodle = (extra = {}) => ({ id: 'd', type: 'doodle', x: 0, y: 0, width: 320, height: 180, name: '涂鸦', content: '', ...extra });

/** The drawing canvas's pixel at a board point, as [r, g, b, a]. */
const canvasPixel = (page, x, y) =>
  page.$eval('[data-testid="storyboard-canvas"]', (c, [px, py]) => [...c.getContext('2d').getImageData(px, py, 1, 1).data], [x, y]);

/** Page point of a board point. */
async function boardPoint(page, x, y) {
  const box = await page.getByTestId('storyboard-surface').boundingBox();
  return { x: box.x + (x / 1920) * box.width, y: box.y + (y / 1080) * box.height };
}

const waitStored = (page, check, what) =>
  page
    .waitForFunction(
      (src) => {
        const p = JSON.parse(localStorage.getItem(mivoKey('project_data')) || '{}')['1'];
        const n = p?.nodes.find((x) => x.id === 'd');
        return !!n && new Function('n', `return (${src})(n)`)(n);
      },
      check.toString(),
      { timeout: 60_000 },
    )
    .catch(() => assert.fail(`the stored node never showed ${what}`));

describe('storyboard board', () => {
  test('draw, save and close into the node, open it again on the drawing', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([doodle()]) });
    const { page } = app;
    try {
      await openBoard(page);
      assert.equal(await page.getByTestId('storyboard-board-card').count(), 1);
      assert.deepEqual(await canvasPixel(page, 960, 540), [255, 255, 255, 255]);

      const from = await boardPoint(page, 700, 540);
      const to = await boardPoint(page, 1220, 540);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(to.x, to.y, { steps: 12 });
      await page.mouse.up();
      const drawn = await canvasPixel(page, 960, 540);
      assert.ok(drawn[0] < 200, `a dark stroke is on the canvas (${drawn})`);

      await page.getByTestId('storyboard-save-close').click();
      await page.getByTestId('storyboard-board').waitFor({ state: 'detached' });
      await waitStored(page, (n) => n.doodleData?.version === 3 && n.content.startsWith('data:image/png'), 'the saved storyboard');
      const saved = (await storedProject(page)).nodes.find((n) => n.id === 'd');
      assert.deepEqual([saved.width, saved.height, saved.x, saved.y], [320, 180, 0, 0]);
      assert.equal(saved.doodleData.boards.length, 1);
      assert.equal(saved.doodleData.boards[0].bitmapDataUrl, saved.content);
      assert.equal(saved.doodleData.activeBoardId, saved.doodleData.boards[0].id);

      // The node's image is the flattened drawing: dark on the stroke, opaque white elsewhere.
      const pixels = await page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        const c = new OffscreenCanvas(img.width, img.height);
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return { size: [img.width, img.height], stroke: [...g.getImageData(960, 540, 1, 1).data], corner: [...g.getImageData(5, 5, 1, 1).data] };
      }, saved.content);
      assert.deepEqual(pixels.size, [1920, 1080]);
      assert.ok(pixels.stroke[0] < 200);
      assert.deepEqual(pixels.corner, [255, 255, 255, 255]);

      await openBoard(page);
      const again = await canvasPixel(page, 960, 540);
      assert.ok(again[0] < 200, `the board opens on the saved drawing (${again})`);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });

  test('while open, the board keeps the keys the canvas would take', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([doodle()]) });
    const { page } = app;
    try {
      await page.locator('[data-testid="canvas-node"][data-node-id="d"]').click({ position: { x: 60, y: 60 } });
      await openBoard(page);
      // Delete belongs to the board: its only board is cleared, the selected node stays.
      await page.keyboard.press('Delete');
      await page.keyboard.press('Escape');
      await page.keyboard.press('d');
      await page.waitForFunction(() => document.querySelector('[data-testid="storyboard-right-panel"]')?.getAttribute('aria-hidden') === 'false');
      await page.getByTestId('storyboard-save-close').click();
      await page.getByTestId('storyboard-board').waitFor({ state: 'detached' });
      assert.equal(await page.locator('[data-testid="canvas-node"][data-node-id="d"]').count(), 1);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });

  test('the PNG and JSON downloads take the drawing canvas and leave the board open and the node unchanged', { timeout: E2E_TIMEOUT_MS }, async () => {
    // A 2 × 1 red picture as the node's image, of other proportions than the board.
    const content = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8DwH4QBEfcD/ePF9e8AAAAASUVORK5CYII=';
    const app = await openCanvas({ project: projectOf([doodle({ content })]) });
    const { page } = app;
    const download = async (testId) => {
      const [file] = await Promise.all([page.waitForEvent('download'), page.getByTestId(testId).click()]);
      return { name: file.suggestedFilename(), bytes: await readFile(await file.path()) };
    };
    const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
    try {
      await openBoard(page);
      // Fitted and centred on white: red over all but a band of 60 pixels above and below.
      assert.deepEqual((await canvasPixel(page, 960, 540)).slice(0, 3), [255, 0, 0]);
      assert.deepEqual(await canvasPixel(page, 960, 30), [255, 255, 255, 255]);

      const json = await download('storyboard-export-json');
      assert.equal(json.name, 'mivo-doodle-storyboard.json');
      const doc = JSON.parse(json.bytes.toString('utf8'));
      assert.equal(doc.version, 3);
      assert.equal(doc.boards.length, 1);
      const picture = Buffer.from(doc.boards[0].bitmapDataUrl.split(',')[1], 'base64');
      assert.deepEqual(pngSize(picture), [1920, 1080], 'the committed drawing canvas, not the node picture');

      await page.getByTitle('新增画板').click();
      await page.getByTitle('新增画板').click();
      const png = await download('storyboard-export-png');
      assert.equal(png.name, 'mivo-doodle-board-3.png');
      assert.deepEqual(pngSize(png.bytes), [1920, 1080]);

      await page.getByTestId('storyboard-surface').waitFor();
      const stored = (await storedProject(page)).nodes.find((n) => n.id === 'd');
      assert.equal(stored.content, content);
      assert.equal(stored.doodleData, undefined);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });
});
