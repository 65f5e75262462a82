// The canvas's two menus run the registered add-node actions: the double-click menu
// adds a node where it opened, the menu of a connection dropped on the canvas adds a
// node connected to the handle's node.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { node, nodeCenter, openCanvas, sleep } from './support/canvas.mjs';

const project = { nodes: [node('aaaaaaaaa', 0, 0)], edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } };
const nodeIds = (page) => page.evaluate(() => [...document.querySelectorAll('[data-testid="canvas-node"][data-node-id]')].map((el) => el.dataset.nodeId));

test('the double-click menu and the connection menu add their nodes through the actions', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.locator('[data-testid="canvas-node"][data-node-id="aaaaaaaaa"]').waitFor();
    const stage = await page.locator('[data-testid="canvas-stage"]').boundingBox();
    const at = { x: stage.x + stage.width / 2 + 260, y: stage.y + stage.height / 2 + 120 };
    await page.mouse.dblclick(at.x, at.y);
    const menu = page.locator('[data-testid="canvas-add-node-menu"]');
    await menu.waitFor();
    assert.match(await menu.textContent(), /^添加节点/);
    await menu.locator('[data-testid="add-node-image"]').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-node"][data-node-id]').length === 2);
    const added = (await nodeIds(page)).find((id) => id !== 'aaaaaaaaa');
    assert.equal(await page.locator(`[data-testid="canvas-node"][data-node-id="${added}"]`).getAttribute('data-node-type'), 'image');
    const box = (await nodeCenter(page, added)).box;
    assert.ok(box.x < at.x + 40 && box.x + box.width > at.x - 40, `the node lies at the menu's point: ${JSON.stringify(box)} vs ${JSON.stringify(at)}`);
    assert.equal(await menu.count(), 0);

    // Handles show on a node selected alone.
    await page.mouse.click((await nodeCenter(page, 'aaaaaaaaa')).x, (await nodeCenter(page, 'aaaaaaaaa')).y);
    const handle = await page.locator('[data-testid="canvas-node"][data-node-id="aaaaaaaaa"] [data-testid="canvas-node-handle-right"]').boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(stage.x + 120, stage.y + stage.height - 120, { steps: 8 });
    await sleep(40);
    await page.mouse.up();
    const connection = page.locator('[data-testid="connection-node-menu"]');
    await connection.waitFor();
    assert.match(await connection.textContent(), /^引用该节点生成/);
    await connection.locator('button').first().click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-node"][data-node-id]').length === 3);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-edge"]').length === 1);
    assert.equal(await connection.count(), 0);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
