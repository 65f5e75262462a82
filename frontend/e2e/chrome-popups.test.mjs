// Rail popups in Chromium: each opens beside its button and closes from it; a
// template saved in one project is placed into another.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { node, openCanvas, storedProject } from './support/canvas.mjs';

const project = {
  nodes: [node('a', -200, 0, { content: '甲' }), node('b', 200, 0, { content: '乙' })],
  edges: [],
  historyItems: [],
  viewport: { zoom: 1, centerX: 0, centerY: 0 },
};

test('each rail popup opens from its button, closes from it again and on a canvas press', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    for (const [button, popup] of [
      ['rail-library', 'asset-library-popup'],
      ['rail-history', 'history-popup'],
      ['rail-template', 'template-popup'],
      ['rail-mivo-menu', 'product-menu'],
    ]) {
      await page.click(`[data-testid="${button}"]`);
      const shell = await page.locator(`[data-testid="${popup}"]`).boundingBox();
      const anchor = await page.locator(`[data-testid="${button}"]`).boundingBox();
      assert.ok(shell.x >= anchor.x + anchor.width, `${popup} opens right of its button`);
      assert.ok(shell.y + shell.height <= 800 - 16 + 0.5, `${popup} stays inside the window`);
      await page.click(`[data-testid="${button}"]`);
      assert.equal(await page.locator(`[data-testid="${popup}"]`).count(), 0);
      await page.click(`[data-testid="${button}"]`);
      await page.mouse.click(900, 700);
      assert.equal(await page.locator(`[data-testid="${popup}"]`).count(), 0);
    }
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a template saved from two selected nodes is placed into another project', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.waitForSelector('[data-testid="canvas-node"][data-node-id="b"]');
    await page.click('[data-testid="canvas-node"][data-node-id="a"]');
    await page.click('[data-testid="canvas-node"][data-node-id="b"]', { modifiers: ['Shift'] });
    await page.click('[data-testid="rail-template"]');
    await page.click('[data-testid="save-group-as-template"]');
    await page.keyboard.type('双节点');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.waitForSelector('[data-testid="template-card"] >> text=双节点');

    // Project 2 becomes current before the app starts again.
    await page.addInitScript(() => {
      if (!sessionStorage.getItem('__toProject2')) return;
      sessionStorage.removeItem('__toProject2');
      const data = JSON.parse(localStorage.getItem(mivoKey('project_data')));
      data['2'] = { nodes: [], edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } };
      localStorage.setItem(mivoKey('project_data'), JSON.stringify(data));
      localStorage.setItem(mivoKey('projects'), JSON.stringify([{ id: '1', name: 'one' }, { id: '2', name: 'two' }]));
      localStorage.setItem(mivoKey('current_project'), '2');
    });
    await page.evaluate(() => sessionStorage.setItem('__toProject2', '1'));
    await page.reload();
    await page.waitForSelector('[data-testid="canvas-stage"]');
    assert.equal(await page.locator('[data-testid="canvas-node"][data-node-id]').count(), 0);
    await page.click('[data-testid="rail-template"]');
    await page.click('[data-testid="template-card"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-node"][data-node-id]').length === 2);
    await page.waitForFunction(() => (JSON.parse(localStorage.getItem(mivoKey('project_data')))['2']?.nodes ?? []).length === 2);
    const placed = (await storedProject(page, '2')).nodes;
    assert.deepEqual(placed.map((n) => n.content), ['甲', '乙']);
    assert.equal(placed[1].x - placed[0].x, 400);
    assert.ok(!placed.some((n) => n.id === 'a' || n.id === 'b'));
    assert.equal((await storedProject(page, '1')).nodes.length, 2);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
