// The review stage in Chromium: opened with Ctrl+B on a selection, ratings and the
// discarded mark given there reach the canvas nodes as undoable changes and are saved.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { node, nodeCenter, openCanvas, sleep, storedProject, until } from './support/canvas.mjs';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const project = {
  nodes: [
    node('picture01', -360, -120, { type: 'image', name: '图一', content: PNG, aspectRatio: '1:1' }),
    node('emptytext', 0, -120, { name: '空白' }),
    node('emptypic1', 360, -120, { type: 'image', name: '空图', content: '' }),
  ],
  edges: [],
  historyItems: [],
  viewport: { zoom: 1, centerX: 0, centerY: 0 },
};

const cards = (page) => page.locator('[data-review-card-id]').evaluateAll((list) => list.map((c) => [c.dataset.reviewCardId, c.dataset.reviewCardFocused]));

async function shiftClick(page, id) {
  const c = await nodeCenter(page, id);
  await page.keyboard.down('Shift');
  await page.mouse.click(c.x, c.y - 40);
  await page.keyboard.up('Shift');
}

test('Ctrl+B reviews the selection in canvas order; ratings and discards there are node changes with undo', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.locator('[data-testid="canvas-node"][data-node-id="emptypic1"]').waitFor();
    const empty = await nodeCenter(page, 'emptypic1');
    await page.mouse.click(empty.x, empty.y - 40);
    // An image without content does not enter: the key does nothing.
    await page.keyboard.press('Control+b');
    await sleep(400);
    assert.equal(await page.getByTestId('review-stage').count(), 0);

    await shiftClick(page, 'emptytext');
    await shiftClick(page, 'picture01');
    await page.keyboard.press('Control+b');
    const stage = page.getByTestId('review-stage');
    await stage.waitFor();
    assert.deepEqual(await cards(page), [['picture01', 'true'], ['emptytext', 'false']]);
    assert.equal(await page.getByTestId('review-stage-count').textContent(), '2');
    assert.equal(await page.getByRole('region', { name: '看片台卡牌空间' }).getAttribute('data-review-layout'), 'pair');
    assert.match(await page.locator('[data-review-card-id="emptytext"]').textContent(), /空文本节点/);
    await stage.getByRole('img', { name: '图一' }).waitFor();

    await page.keyboard.press('3');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await cards(page), [['picture01', 'false'], ['emptytext', 'true']]);
    await page.keyboard.press('ArrowDown');
    await until(async () => /已淘汰/.test(await page.locator('[data-review-card-id="emptytext"]').textContent()), 'the discarded tag');
    // The canvas keys sleep while the stage is open: Delete removes nothing.
    await page.keyboard.press('Delete');
    // A star rates its own card without focusing it.
    await page.locator('[data-review-card-id="picture01"]').getByRole('button', { name: '5 星' }).click();
    assert.deepEqual(await cards(page), [['picture01', 'false'], ['emptytext', 'true']]);
    // A click on the background and a wheel turn leave it open.
    await page.mouse.click(20, 780);
    await page.mouse.wheel(0, 400);
    await page.keyboard.press('Escape');
    await stage.waitFor({ state: 'detached' });

    assert.equal(await page.locator('[data-testid="canvas-node"]').count(), 3);
    const badge = page.locator('[data-testid="canvas-node"][data-node-id="picture01"] [data-testid="canvas-node-rating"]');
    assert.equal(await badge.getAttribute('aria-label'), '5星节点');
    await page.keyboard.press('Control+z');
    await until(async () => (await badge.getAttribute('aria-label')) === '3星节点', 'the rating of 3 back after undo');

    const saved = await until(async () => {
      const p = await storedProject(page);
      const byId = Object.fromEntries((p?.nodes ?? []).map((n) => [n.id, n]));
      return byId.picture01?.rating === 3 && byId.emptytext?.isDiscarded === true ? byId : null;
    }, 'the rating and the mark saved');
    assert.equal(saved.emptypic1.rating, undefined);

    // Ctrl+B closes the stage it opened.
    await page.keyboard.press('Control+b');
    await stage.waitFor();
    assert.deepEqual((await cards(page)).map(([id]) => id), ['picture01', 'emptytext']);
    await page.keyboard.press('Control+b');
    await stage.waitFor({ state: 'detached' });
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
