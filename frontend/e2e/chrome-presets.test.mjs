// The prompt preset manager in Chromium: opened from a node's preset list, closed by
// its backdrop and its close button, editing kept across openings, a preset appended
// to the node's prompt.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { node, openCanvas, storedProject } from './support/canvas.mjs';

const project = {
  nodes: [node('a', 0, 0, { content: '甲', promptText: '开头：' })],
  edges: [],
  historyItems: [],
  viewport: { zoom: 1, centerX: 0, centerY: 0 },
};
const presetsKey = 'prompt_presets';

async function openManager(page) {
  await page.locator('[data-testid="canvas-node"][data-node-id="a"]').click({ position: { x: 20, y: 20 } });
  await page.click('[data-testid="canvas-node-preset"]');
  await page.click('[data-testid="prompt-preset-list"] >> text=预设管理');
  await page.waitForSelector('[data-testid="preset-manager"]');
}

test('the preset manager opens from a node, closes by backdrop and close button, and edits presets', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project });
  const { page } = app;
  try {
    await page.waitForSelector('[data-testid="canvas-node"][data-node-id="a"]');
    await openManager(page);
    const box = await page.locator('[data-testid="preset-manager"]').boundingBox();
    assert.equal(Math.round(box.width), 560);
    assert.deepEqual(
      await page.locator('[data-testid="preset-row"]').allInnerTexts().then((t) => t.map((s) => s.split('\n')[0])),
      ['扩充文案', '提炼资产', '分镜提示词', '改写润色', '总结摘要'],
    );
    // A press inside the box leaves it open; the backdrop closes it.
    await page.mouse.click(box.x + box.width / 2, box.y + 20);
    assert.equal(await page.locator('[data-testid="preset-manager"]').count(), 1);
    await page.mouse.click(10, 790);
    await page.waitForSelector('[data-testid="preset-manager"]', { state: 'detached' });
    assert.equal(await page.locator('[data-testid="preset-manager-backdrop"]').count(), 0);

    // New preset, edit, cancel restores, save stores; the editor survives a close.
    await openManager(page);
    await page.getByRole('button', { name: '新建预设' }).click();
    const name = page.getByPlaceholder('自定义预设');
    const content = page.getByPlaceholder('输入预设提示词内容...');
    await name.fill('  镜头语言  ');
    await content.fill('请描述镜头：');
    await page.getByRole('button', { name: '取消', exact: true }).click();
    assert.deepEqual([await name.inputValue(), await content.inputValue()], ['自定义预设', '']);
    await name.fill('  镜头语言  ');
    await content.fill('请描述镜头：');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    const saved = await page.evaluate((k) => JSON.parse(localStorage.getItem(mivoKey(k))), presetsKey);
    assert.deepEqual(saved.slice(5).map((p) => [p.name, p.content]), [['镜头语言', '请描述镜头：']]);
    await content.fill('未保存的改动');
    await page.click('[data-testid="preset-manager-close"]');
    await page.waitForSelector('[data-testid="preset-manager"]', { state: 'detached' });
    await openManager(page);
    assert.equal(await page.getByPlaceholder('输入预设提示词内容...').inputValue(), '未保存的改动');

    // Deleting the open preset empties the editor.
    const row = page.locator('[data-testid="preset-row"]').last();
    await row.hover();
    await row.getByRole('button', { name: '删除' }).click();
    assert.equal(await page.getByPlaceholder('自定义预设').count(), 0);
    assert.equal(await page.locator('[data-testid="preset-row"]').count(), 5);
    await page.click('[data-testid="preset-manager-close"]');

    // Choosing a preset appends its content to the node's prompt.
    await page.locator('[data-testid="canvas-node"][data-node-id="a"]').click({ position: { x: 20, y: 20 } });
    await page.click('[data-testid="canvas-node-preset"]');
    await page.click('[data-testid="prompt-preset-list"] >> text=总结摘要');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('project_data')))['1'].nodes[0].promptText !== '开头：');
    // The bar's editor appends the preset trimmed, on a line of its own.
    assert.equal((await storedProject(page)).nodes[0].promptText, '开头：\n请对以下内容生成简洁的总结摘要：');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
