// The prompt bar in the full app, signed in against the local account service: a canvas
// click closes the bar's menus, a reference removed from its tile comes back with one
// undo, and a model change asks the route directory once, the earlier question cancelled.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { accountService } from './support/accountService.mjs';
import { canvasProject as project, edge, node, openBar, openCanvas, storedProject, until } from './support/canvas.mjs';
import { pixel } from './support/promptBarPage.mjs';


test('a click on the canvas closes the open menu of the bar, whichever it is', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project: project([node('t', 0, -200, { content: '一段文字' })]) });
  const { page } = app;
  try {
    for (const [button, menu] of [
      ['canvas-node-model-button', 'canvas-node-model-menu'],
      ['canvas-node-preset', 'prompt-preset-list'],
      ['canvas-node-color-button', 'canvas-node-color-menu'],
    ]) {
      await openBar(page, 't');
      await page.getByTestId(button).click();
      await page.getByTestId(menu).waitFor();
      await page.mouse.click(1100, 740);
      await page.getByTestId(menu).waitFor({ state: 'detached' });
    }
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a reference removed from its tile takes its edge along; one undo brings both back', { timeout: E2E_TIMEOUT_MS }, async () => {
  const nodes = [
    { id: 'src', type: 'image', x: -420, y: -200, width: 320, height: 180, content: pixel },
    { id: 'tgt', type: 'image', x: 0, y: -200, width: 320, height: 180, generationModelId: 'gpt-image-2' },
  ];
  const app = await openCanvas({ project: project(nodes, [edge('src', 'tgt')]) });
  const { page } = app;
  const edges = async () => (await storedProject(page)).edges.map((e) => `${e.source}>${e.target}`);
  try {
    await openBar(page, 'tgt');
    const tile = page.getByTestId('canvas-node-reference-strip').getByTestId('ref-thumbnail');
    await tile.first().click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes.find((n) => n.id === 'tgt').promptSegments?.length > 0);
    await tile.first().hover();
    await tile.first().getByTestId('ref-thumbnail-remove').click();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].edges.length === 0);
    const removed = (await storedProject(page)).nodes.find((n) => n.id === 'tgt');
    assert.equal(JSON.stringify(removed.promptSegments ?? []).includes('src'), false);
    assert.equal(await tile.count(), 0);

    // Undo from the canvas, not from inside the editor.
    await page.mouse.click(1100, 740);
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].edges.length === 1);
    assert.deepEqual(await edges(), ['src>tgt']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('each model change asks the route directory once; a change before the answer cancels the earlier question', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project: project([{ id: 'v', type: 'video', x: 0, y: -200, width: 320, height: 180, generationModelId: 'seedance-2.0' }]) });
  const { page } = app;
  const routes = [];
  const failed = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/ai/model-routes/')) routes.push(r.url());
  });
  page.on('requestfailed', (r) => {
    if (r.url().includes('/api/ai/model-routes/')) failed.push(r.url());
  });
  const choose = async (name) => {
    await page.getByTestId('canvas-node-model-button').click();
    await page.getByTestId('canvas-node-model-menu').locator('button', { hasText: name }).first().click();
    await page.getByTestId('canvas-node-model-menu').waitFor({ state: 'detached' });
  };
  try {
    const service = await accountService();
    await openBar(page, 'v');
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.includes('/api/ai/model-routes/')));
    await page.waitForTimeout(300);
    routes.length = 0;

    // The answer to the first change is held; the second change comes before it.
    await service.fault({ token: app.account.token }, { path: '/api/ai/model-routes/', method: 'GET', action: 'hold', holdMs: 8000, times: 1 });
    await page.getByTestId('canvas-node-model-button').click();
    const offered = await page.getByTestId('canvas-node-model-menu').locator('button').allTextContents();
    await page.mouse.click(1100, 740);
    const others = offered.filter((n) => n !== 'Seedance 2.0');
    assert.ok(others.length >= 2, offered.join(', '));
    await openBar(page, 'v');
    await choose(others[0]);
    await choose(others[1]);
    // Only a cancel fails the held question (its answer comes after 8 s).
    await until(() => failed.length > 0, 'the held question cancelled');
    assert.equal(routes.length, 2, routes.join('\n'));
    assert.equal(failed.length, 1, 'the held question is cancelled');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
