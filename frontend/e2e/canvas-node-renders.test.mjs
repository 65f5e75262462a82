// Which node views the workspace draws again (render counts of `?canvas-stats=1`):
// a toast none, a selection swap two, an extension only the changed, a drag one per
// frame, a source edit the source and its downstream, a discard the discarded node,
// a language switch every node.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { node, nodeCenter, openCanvas, openSettingsDrawer, sleep, storedProject, until } from './support/canvas.mjs';

// a feeds b, c and d; e stands alone with no content. The world origin shows at (640, 400).
const project = {
  nodes: [
    node('aaaaaaaaa', -450, -150, { content: 'source' }),
    node('bbbbbbbbb', 0, -200, { content: 'b' }),
    node('ccccccccc', 0, 0, { content: 'c' }),
    // Beside c, not under it, where c's prompt bar opens.
    node('ddddddddd', -450, 150, { content: 'd' }),
    node('eeeeeeeee', 450, 150),
  ],
  edges: ['bbbbbbbbb', 'ccccccccc', 'ddddddddd'].map((target, i) => ({ id: `edge-${i}`, source: 'aaaaaaaaa', sourceHandle: 'right', target, targetHandle: 'left' })),
  historyItems: [],
  viewport: { zoom: 0.8, centerX: 0, centerY: 0 },
};

const reset = (page) => page.evaluate(() => window.__mivoCanvasStats.reset());
const redrawn = async (page) => Object.keys(await page.evaluate(() => ({ ...window.__mivoCanvasStats.byId }))).sort();
const shortId = (id) => id[0];
const ids = async (page) => (await redrawn(page)).map(shortId).join('');

async function click(page, id, modifiers = []) {
  const c = await nodeCenter(page, id);
  for (const m of modifiers) await page.keyboard.down(m);
  await page.mouse.click(c.x, c.y);
  for (const m of modifiers) await page.keyboard.up(m);
  // The press selects the node; read the counts only once that has been drawn.
  await page.locator(`[data-testid="canvas-node"][data-node-id="${id}"][data-selected="true"]`).waitFor();
  await sleep(60);
}

test('node views drawn again by what changed', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.locator('[data-testid="canvas-node"][data-node-id="eeeeeeeee"]').waitFor();
    await sleep(300);

    // A toast with no graph change: "N" on a node without content.
    await click(page, 'eeeeeeeee');
    await reset(page);
    await page.keyboard.press('n');
    await page.getByTestId('toast').getByText('当前节点没有可标注内容').waitFor();
    await sleep(100);
    assert.equal(await ids(page), '');

    // A selection that swaps one node for another at the same count: those two.
    await reset(page);
    await click(page, 'ccccccccc');
    assert.equal(await ids(page), 'ce');

    // Extending the selection: the node that joins and the one whose count changed.
    await reset(page);
    await click(page, 'ddddddddd', ['Shift']);
    assert.equal(await ids(page), 'cd');

    // Dragging a with three downstream nodes draws a alone, about once per frame.
    await click(page, 'aaaaaaaaa');
    await sleep(450);
    await reset(page);
    const a = await nodeCenter(page, 'aaaaaaaaa');
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i += 1) {
      await page.mouse.move(a.x + i * 8, a.y + i * 3);
      await sleep(20);
    }
    await page.mouse.up();
    await sleep(60);
    assert.equal(await ids(page), 'a');
    const aRenders = await page.evaluate(() => window.__mivoCanvasStats.byId.aaaaaaaaa);
    // At most one draw per move (fewer when moves share a frame), one as the press closes
    // the bar and one at the drop.
    assert.ok(aRenders >= 2 && aRenders <= 12, `a drawn ${aRenders} times for 10 moves`);

    // One key into the source's text: its field alone at once; once the typing pauses, the
    // source and its downstream nodes.
    const moved = await nodeCenter(page, 'aaaaaaaaa');
    await page.mouse.dblclick(moved.x, moved.y);
    const area = page.locator('textarea[data-node-id="aaaaaaaaa"]:not([readonly])');
    await area.waitFor();
    await area.focus();
    await reset(page);
    await page.keyboard.type('!');
    await page.waitForFunction(() => document.querySelector('textarea[data-node-id="aaaaaaaaa"]').value.includes('!'));
    assert.equal(await ids(page), '');
    await page.waitForFunction(() => (window.__mivoCanvasStats.byId.aaaaaaaaa ?? 0) > 0);
    await sleep(60);
    assert.equal(await ids(page), 'abcd');

    // Discarding greys the node: it alone is drawn again.
    await click(page, 'eeeeeeeee');
    await reset(page);
    await page.keyboard.press('v');
    const box = page.locator('[data-testid="canvas-node"][data-node-id="eeeeeeeee"] [data-testid="canvas-node-box"]');
    await page.waitForFunction((el) => el.style.opacity === '0.42', await box.elementHandle());
    assert.equal(await ids(page), 'e');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a language switch draws every node view again, once', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.locator('[data-testid="canvas-node"][data-node-id="eeeeeeeee"]').waitFor();
    await openSettingsDrawer(page);
    await page.locator('[data-testid="language-selector"] button').first().click();
    await sleep(100);
    await reset(page);
    await page.getByRole('menuitem', { name: 'English' }).click();
    await page.waitForFunction(() => Object.keys(window.__mivoCanvasStats.byId).length === 5);
    await sleep(100);
    assert.equal(await ids(page), 'abcde');
    const counts = Object.values(await page.evaluate(() => ({ ...window.__mivoCanvasStats.byId })));
    assert.ok(counts.every((n) => n === 1), JSON.stringify(counts));
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('typing in a prompt bar draws no node view; the record takes the text at once and the views once the typing pauses', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.locator('[data-testid="canvas-node"][data-node-id="ccccccccc"]').waitFor();
    await page.locator('[data-testid="canvas-node"][data-node-id="ccccccccc"]').click({ position: { x: 20, y: 20 } });
    const editor = page.getByTestId('canvas-node-prompt-input');
    await editor.waitFor();
    await editor.click();
    await sleep(400);
    await reset(page);
    await page.keyboard.type('a red kite');
    assert.equal(await ids(page), '');
    assert.equal(await editor.textContent(), 'a red kite');
    // The text is saved without a blur, and the views draw it once the keys stop.
    await until(async () => (await storedProject(page))?.nodes?.find((n) => n.id === 'ccccccccc')?.promptText === 'a red kite', 'the typed prompt stored');
    await page.waitForFunction(() => (window.__mivoCanvasStats.byId.ccccccccc ?? 0) > 0);
    await sleep(100);
    // c and its source, whose view shows what it feeds; each once for the whole text.
    assert.equal(await ids(page), 'ac');
    assert.ok(Object.values(await page.evaluate(() => ({ ...window.__mivoCanvasStats.byId }))).every((n) => n <= 2));
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
