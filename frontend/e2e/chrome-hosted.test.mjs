// Hosted pieces in Chromium: a group saved as a template from its frame and placed
// again as an independent copy with its edge; the asset browser and help dialogs open
// and close from their buttons.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { node, openCanvas } from './support/canvas.mjs';

const project = {
  nodes: [
    node('a', -200, 0, { content: '甲', groupId: 'g1', groupName: '镜头组' }),
    node('b', 200, 0, { content: '乙', groupId: 'g1', groupName: '镜头组' }),
  ],
  edges: [{ id: 'e1', source: 'a', target: 'b', sourceHandle: 'right', targetHandle: 'left' }],
  historyItems: [],
  viewport: { zoom: 1, centerX: 0, centerY: 0 },
};

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1']);

test('a group saved from its frame places an independent copy with its edge', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.waitForSelector('[data-testid="canvas-node"][data-node-id="b"]');
    await page.getByRole('button', { name: '存模板' }).click();
    const name = page.getByPlaceholder('输入模板名称');
    assert.equal(await name.inputValue(), '镜头组');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.waitForSelector('[data-testid="template-popup"] [data-testid="template-card"] >> text=镜头组');
    await page.waitForSelector('[data-testid="toast"] >> text=模板已保存');
    const template = await page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('templates')))[0]);
    assert.deepEqual(template.edges, [{ id: 'e1', source: 'a', target: 'b', sourceHandle: 'right', targetHandle: 'left' }]);
    assert.deepEqual(Object.keys(template.nodes[0]), ['id', 'type', 'x', 'y', 'content', 'name', 'groupId', 'groupName']);

    await page.click('[data-testid="template-card"]');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes.length === 4);
    const { nodes, edges } = await stored(page);
    const copies = nodes.slice(2);
    assert.equal(new Set(copies.map((n) => n.groupId)).size, 1);
    assert.notEqual(copies[0].groupId, 'g1');
    assert.equal(copies[1].x - copies[0].x, 400);
    assert.equal(edges.length, 2);
    assert.deepEqual([edges[1].source, edges[1].target], [copies[0].id, copies[1].id]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('the asset browser opens from its popup and closes on its backdrop; help dialogs open from the menu', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.click('[data-testid="rail-library"]');
    await page.getByRole('button', { name: '浏览全部' }).click();
    await page.waitForSelector('[data-testid="browser-modal"] [data-testid="asset-browser"]');
    await page.mouse.click(20, 400);
    await page.waitForSelector('[data-testid="browser-modal"]', { state: 'detached' });
    for (const [entry, dialog] of [
      ['使用教程', 'shortcut-modal'],
      ['关于', 'changelog-modal'],
    ]) {
      await page.click('[data-testid="rail-mivo-menu"]');
      await page.getByRole('button', { name: entry, exact: true }).click();
      await page.waitForSelector(`[data-testid="${dialog}"]`);
      assert.equal(await page.locator('[data-testid="product-menu"]').count(), 0);
      await page.mouse.click(10, 10);
      await page.waitForSelector(`[data-testid="${dialog}"]`, { state: 'detached' });
    }
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('the save-template dialog keeps only nodes still on the canvas and closes when none is left', { timeout: E2E_TIMEOUT_MS }, async () => {
  const three = {
    ...project,
    nodes: [...project.nodes, node('c', 600, 0, { content: '丙', groupId: 'g1', groupName: '镜头组' })],
  };
  const app = await openCanvas({ project: three });
  const { page, context } = app;
  try {
    await page.waitForSelector('[data-node-id="c"]');
    // Another window of the app removes nodes of this project.
    const other = await context.newPage();
    await other.goto(`${app.server.url}/logo.svg`);
    const removeNodes = (ids) =>
      other.evaluate((gone) => {
        const data = JSON.parse(localStorage.getItem(mivoKey('project_data')));
        const p = data['1'];
        p.nodes = p.nodes.filter((n) => !gone.includes(n.id));
        p.edges = p.edges.filter((e) => !gone.includes(e.source) && !gone.includes(e.target));
        localStorage.setItem(mivoKey('project_data'), JSON.stringify(data));
      }, ids);

    await page.getByRole('button', { name: '存模板' }).click();
    await page.getByPlaceholder('输入模板名称').waitFor();
    await removeNodes(['a']);
    await page.waitForSelector('[data-node-id="a"]', { state: 'detached' });
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.waitForSelector('[data-testid="toast"] >> text=模板已保存');
    const template = await page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('templates')))[0]);
    assert.deepEqual(template.nodes.map((n) => n.content), ['乙', '丙']);

    await page.getByRole('button', { name: '存模板' }).click();
    await page.getByPlaceholder('输入模板名称').waitFor();
    await removeNodes(['b', 'c']);
    await page.waitForSelector('[data-node-id="c"]', { state: 'detached' });
    await page.getByPlaceholder('输入模板名称').waitFor({ state: 'detached' });
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
