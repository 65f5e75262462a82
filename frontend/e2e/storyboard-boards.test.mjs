// The storyboard board's boards in the app: adding, duplicating, reordering and deleting
// boards, a timeline separator drag and a drawing all reach the node on save and close;
// the preview plays to the end and review mode answers its keys.
import { describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { openCanvas, storedProject, until } from './support/canvas.mjs';
import { openBoard, projectOf } from './support/storyboard.mjs';

const threeBoards = (activeBoardId = 'b1') => ({
  version: 3,
  activeBoardId,
  boards: [1, 2, 3].map((n) => ({ id: `b${n}`, name: `画板 ${n}` })),
});
const doodle = (doodleData) => ({ id: 'd', type: 'doodle', x: 0, y: 0, width: 320, height: 180, name: '涂鸦', content: '', doodleData });

const cardNames = (page) => page.$$eval('[data-testid="storyboard-board-card"] img:first-of-type', (imgs) => imgs.map((i) => i.alt));
const activeName = (page) => page.$eval('[data-testid="storyboard-board-card"][data-active="true"] img', (i) => i.alt);
const card = (page, name) => page.locator('[data-testid="storyboard-board-card"]', { has: page.locator(`img[alt="${name}"]`) });

async function stroke(page) {
  const box = await page.getByTestId('storyboard-surface').boundingBox();
  const at = (x, y) => [box.x + (x / 1920) * box.width, box.y + (y / 1080) * box.height];
  await page.mouse.move(...at(700, 540));
  await page.mouse.down();
  await page.mouse.move(...at(1220, 540), { steps: 12 });
  await page.mouse.up();
}

/** The red value at the middle of a stored board picture. */
const middleRed = (page, src) =>
  page.evaluate(async (s) => {
    const img = new Image();
    img.src = s;
    await img.decode();
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, img.width, img.height);
    g.drawImage(img, 0, 0);
    return g.getImageData(img.width / 2, img.height / 2, 1, 1).data[0];
  }, src);

async function saveAndClose(page) {
  await page.getByTestId('storyboard-save-close').click();
  await page.getByTestId('storyboard-board').waitFor({ state: 'detached' });
  return until(async () => {
    const node = (await storedProject(page))?.nodes.find((n) => n.id === 'd');
    return node?.content?.startsWith('data:image/png') ? node : null;
  }, 'the saved storyboard');
}

describe('storyboard boards', () => {
  test('add, duplicate, reorder and delete boards, drag a separator, and save it all into the node', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([doodle(threeBoards())]) });
    const { page } = app;
    try {
      await openBoard(page);
      assert.deepEqual(await cardNames(page), ['画板 1', '画板 2', '画板 3']);
      await stroke(page);

      await page.getByTitle('新增画板').click();
      assert.deepEqual(await cardNames(page), ['画板 1', '画板 2', '画板 3', '画板 4']);
      assert.equal(await activeName(page), '画板 4');

      // The copy goes right after the board it copies.
      await card(page, '画板 2').click();
      await page.getByTitle('复制当前画板').click();
      assert.deepEqual(await cardNames(page), ['画板 1', '画板 2', '画板 5', '画板 3', '画板 4']);
      assert.equal(await activeName(page), '画板 5');
      await page.getByTitle('删除当前画板').click();
      assert.deepEqual(await cardNames(page), ['画板 1', '画板 2', '画板 3', '画板 4']);
      assert.equal(await activeName(page), '画板 3');

      await card(page, '画板 1').dragTo(card(page, '画板 3'));
      assert.deepEqual(await cardNames(page), ['画板 2', '画板 3', '画板 1', '画板 4']);
      assert.equal(await activeName(page), '画板 3');

      // The first separator moves an eighth of the track: 1000 of the 8000 ms.
      await page.getByTitle('时间线预览模式').click();
      const track = await page.getByTestId('storyboard-timeline').boundingBox();
      const handle = await page.getByRole('slider', { name: '调整画板 1 和 2 的时长' }).boundingBox();
      const x = handle.x + handle.width / 2;
      const y = handle.y + handle.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      // Off the separator and past the track: the drag goes on until the button is released.
      await page.mouse.move(x + track.width / 16, y - 200, { steps: 4 });
      await page.mouse.move(x + track.width / 8, y - 200, { steps: 4 });
      await page.mouse.up();
      await page.mouse.move(x + track.width / 2, y);
      const titles = await page.$$eval('[data-testid="storyboard-timeline-segment"]', (s) => s.map((e) => e.title));
      assert.deepEqual(titles, ['画板 1 · 03.00 @24fps', '画板 2 · 01.00 @24fps', '画板 3 · 02.00 @24fps', '画板 4 · 02.00 @24fps']);

      const saved = await saveAndClose(page);
      const { boards, activeBoardId } = saved.doodleData;
      assert.deepEqual(boards.map((b) => b.name), ['画板 2', '画板 3', '画板 1', '画板 4']);
      assert.deepEqual(boards.map((b) => Math.round(b.durationMs)), [3000, 1000, 2000, 2000]);
      assert.equal(activeBoardId, boards[1].id);
      assert.equal(saved.content, boards[1].bitmapDataUrl);
      assert.ok((await middleRed(page, boards[2].bitmapDataUrl)) < 200, 'the stroke stayed with board 1 when the board changed');
      assert.equal(await middleRed(page, boards[0].bitmapDataUrl), 255);
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });

  test('the preview plays to the end once; review mode answers its keys', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([doodle(threeBoards('b2'))]) });
    const { page } = app;
    try {
      await openBoard(page);
      await page.getByTitle('播放分镜预览').click();
      await page.getByAltText('分镜播放预览').waitFor();
      await page.getByAltText('分镜播放预览').waitFor({ state: 'detached', timeout: 60_000 });
      await page.getByTitle('播放分镜预览').waitFor();
      assert.equal(await activeName(page), '画板 2');

      await page.keyboard.press('Control+a');
      assert.ok(await page.getByTitle('审阅模式 · 已选择 3 张').isVisible());
      await page.keyboard.press('Control+b');
      const review = page.getByTestId('storyboard-review');
      await review.waitFor();
      const cards = review.getByTestId('storyboard-review-card');
      const status = review.getByTestId('storyboard-review-status');
      assert.equal(await cards.count(), 3);
      assert.match(await status.textContent(), /^画板 2 \/ 3/);
      await page.keyboard.press('ArrowRight');
      assert.match(await status.textContent(), /^画板 3 \/ 3/);
      await page.keyboard.press('ArrowDown');
      assert.equal(await cards.count(), 2);
      await page.keyboard.press('ArrowUp');
      assert.equal(await cards.count(), 3);
      assert.match(await status.textContent(), /^画板 3 \/ 3/);
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowLeft');
      await review.getByText('设为当前并退出').click();
      await review.waitFor({ state: 'detached' });
      assert.equal(await activeName(page), '画板 1');

      await page.keyboard.press('Control+b');
      await review.waitFor();
      await page.keyboard.press('Escape');
      await review.waitFor({ state: 'detached' });

      // Half a second typed into the seconds field: its first key "0" must not become 0.25.
      await page.getByTitle('时长和帧率').click();
      const popover = page.getByTestId('storyboard-duration-popover');
      const seconds = popover.getByRole('spinbutton');
      await seconds.click();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('0.5');
      await popover.getByText('00.12 · 12 帧 @ 24 fps').waitFor();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('1.25');
      await popover.getByText('01.06 · 30 帧 @ 24 fps').waitFor();
      await page.keyboard.press('Tab');
      assert.equal(await seconds.inputValue(), '1.25');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.done();
    }
  });
});
