// The role library and the templates in Chromium: browsing and searching the roles, a
// role's new picture and prompt kept across a reload and carried onto the canvas; the
// template popup and browser lists, the shared search, saving a group and placing a
// template; and the label that follows a library item dragged onto the canvas, and where
// its release lands.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { canvasProject, edge, node, nodeCenter, openCanvas, storedProject, until } from './support/canvas.mjs';

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
const roleNames = (page) => page.locator('[data-testid="role-card"] span.truncate').allTextContents();
const toast = (page, text) => page.waitForSelector(`[data-testid="toast"] >> text=${text}`);

test('roles are browsed and searched; a new picture and prompt stay after a reload and go onto the canvas', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project: canvasProject([]) });
  const { page } = app;
  const openRoles = async () => {
    await page.click('[data-testid="rail-library"]');
    await page.getByRole('button', { name: 'AI角色库' }).click();
    await page.getByTestId('role-library-browser').waitFor();
    // The asset popup closed on the way.
    assert.equal(await page.getByTestId('asset-library-popup').count(), 0);
  };
  try {
    await openRoles();
    const browser = page.getByTestId('role-library-browser');
    assert.deepEqual(await roleNames(page), ['Reina', 'Naomi', 'Zero', 'Mira']);
    const search = browser.getByPlaceholder('搜索角色、提示词或风格...');
    for (const [text, names] of [
      [' NAOMI ', ['Naomi']],
      ['女性', ['Reina', 'Naomi', 'Zero', 'Mira']],
      ['科幻时装', []],
    ]) {
      await search.fill(text);
      assert.deepEqual(await roleNames(page), names, text);
    }
    await search.fill('');
    await browser.getByRole('button', { name: '动作冒险', exact: true }).click();
    assert.deepEqual(await roleNames(page), ['Mira']);
    // The style labels under the search field filter nothing.
    await browser.locator('span', { hasText: /^古风$/ }).click();
    assert.deepEqual(await roleNames(page), ['Mira']);
    await browser.getByRole('button', { name: '全部', exact: true }).click();
    await search.fill('女');
    await browser.getByRole('button', { name: '关闭角色库' }).click();
    await browser.waitFor({ state: 'detached' });
    await openRoles();
    assert.equal(await search.inputValue(), '女', 'the search survives closing the browser');
    await search.fill('');

    await page.locator('[data-testid="role-card"][data-role-id="role-street-naomi"]').click();
    const detail = page.getByTestId('role-detail');
    assert.equal(await detail.locator('img').getAttribute('src').then((s) => s.startsWith('data:image/svg+xml;charset=utf-8,')), true);
    for (const pair of ['类型都市现实', '性别女', '年龄段青年', '风格轻写实']) assert.ok((await detail.textContent()).includes(pair), pair);
    await page.getByTestId('role-image-input').setInputFiles({ name: 'naomi.png', mimeType: 'image/png', buffer: PNG });
    await toast(page, '角色图片已更新');
    await until(async () => (await detail.locator('img').getAttribute('src')).startsWith('data:image/png;base64,'), 'the new picture in the dialog');
    assert.match(await page.locator('[data-role-id="role-street-naomi"] img').getAttribute('src'), /^data:image\/png;base64,/);
    // A text file chosen through the picker changes nothing.
    await page.getByTestId('role-image-input').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('x') });
    await toast(page, '不支持的媒体类型');
    await detail.getByTestId('role-prompt').fill('都市女性，短卷发，换成红色风衣');

    await page.reload();
    await page.waitForSelector('[data-testid="canvas-stage"]');
    await openRoles();
    assert.match(await page.locator('[data-role-id="role-street-naomi"] img').getAttribute('src'), /^data:image\/png;base64,/);
    await page.locator('[data-role-id="role-street-naomi"]').click();
    assert.equal(await detail.getByTestId('role-prompt').inputValue(), '都市女性，短卷发，换成红色风衣');
    const overrides = await page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('role_library_overrides'))));
    assert.deepEqual(Object.keys(overrides), ['role-street-naomi']);
    assert.deepEqual(Object.keys(overrides['role-street-naomi']).sort(), ['image', 'prompt']);

    await detail.getByRole('button', { name: '应用到画布' }).click();
    await toast(page, '角色已应用到画布');
    await detail.waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('role-library-browser').count(), 1, 'the browser stays open');
    await until(async () => (await storedProject(page))?.historyItems?.length === 1, 'the node and its history entry');
    const saved = await storedProject(page);
    const [made] = saved.nodes;
    assert.deepEqual(
      [made.type, made.width, made.height, made.name, made.promptText, made.content.startsWith('data:image/png;base64,')],
      ['image', 320, 320, 'Naomi', '都市女性，短卷发，换成红色风衣', true],
    );
    assert.deepEqual([saved.historyItems[0].nodeName, saved.historyItems[0].promptText], ['Naomi', '都市女性，短卷发，换成红色风衣']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

const template = (i, over = {}) => ({
  id: `template_${i}_abcd`,
  name: `模板 ${i}`,
  nodes: [{ id: `n${i}`, type: 'text', x: 0, y: 0, content: `内容 ${i}` }],
  edges: [],
  createdAt: 1000 + i,
  ...over,
});

test('the template popup lists the recent eight, the browser all of them; a placed template comes to the front', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project: canvasProject([]) });
  const { page } = app;
  const popupNames = () => page.locator('[data-testid="template-popup"] [data-testid="template-card"]').allTextContents();
  const browserNames = () => page.locator('[data-testid="template-browser-card"]').allTextContents();
  try {
    await page.click('[data-testid="rail-template"]');
    const popup = page.getByTestId('template-popup');
    await popup.getByText('暂无模板').waitFor();
    await popup.getByText('先将画布分组后保存为模板').waitFor();
    assert.equal(await popup.getByRole('button', { name: '将当前分组保存为模板' }).count(), 0);

    // Ten stored templates, newest saved first; the oldest holds "story" in its name.
    const stored = Array.from({ length: 10 }, (_, k) => template(9 - k));
    stored[9].name = 'My story board';
    await page.evaluate((list) => localStorage.setItem(mivoKey('templates'), JSON.stringify(list)), stored);
    await page.reload();
    await page.waitForSelector('[data-testid="canvas-stage"]');
    await page.click('[data-testid="rail-template"]');
    assert.deepEqual(await popupNames(), ['模板 9', '模板 8', '模板 7', '模板 6', '模板 5', '模板 4', '模板 3', '模板 2']);

    await popup.getByRole('button', { name: '浏览全部' }).click();
    const browser = page.getByTestId('template-browser');
    await browser.waitFor();
    assert.equal(await popup.count(), 1, 'the popup stays beneath the browser');
    assert.equal((await browserNames()).length, 10);
    await browser.getByText('选择多个节点或分组后可保存为模板。').waitFor();
    await browser.getByRole('button', { name: '创建' }).click();
    assert.equal(await page.getByPlaceholder('输入模板名称').count(), 0, '创建 does nothing without a selection');

    await browser.getByPlaceholder('搜索模板...').fill(' STORY ');
    assert.deepEqual(await browserNames(), ['My story board']);
    await browser.getByRole('button', { name: '最近使用' }).click();
    assert.equal((await browserNames()).length, 8, 'the search does not narrow the recent section');
    await browser.getByRole('button', { name: '我的模板' }).click();
    await page.locator('[data-testid="template-browser-card"]', { hasText: 'My story board' }).click();
    await toast(page, '模板已应用到画布');
    await until(async () => (await storedProject(page))?.nodes?.length === 1, 'the placed copy');
    const [copy] = (await storedProject(page)).nodes;
    assert.equal(copy.content, '内容 0');
    assert.notEqual(copy.id, 'n0');
    assert.equal(await browser.count(), 1, 'the browser stays open');
    await browser.getByRole('button', { name: '最近使用' }).click();
    assert.equal((await browserNames())[0], 'My story board');

    await browser.getByRole('button', { name: '关闭模板浏览' }).click();
    await browser.waitFor({ state: 'detached' });
    const names = await popupNames();
    assert.deepEqual([names[0], names.length], ['My story board', 8]);
    assert.equal(await popup.getByPlaceholder('搜索模板...').inputValue(), ' STORY ', 'one search text for both views');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test("a group saved from its frame leaves the template popup the only one open; its copies get groups of their own", { timeout: E2E_TIMEOUT_MS }, async () => {
  const grouped = { groupId: 'g1', groupName: '分镜组', groupColor: '#3b82f6' };
  const app = await openCanvas({
    project: canvasProject(
      [node('a', -200, 0, { content: '甲', ...grouped }), node('b', 200, 0, { content: '乙', ...grouped }), node('c', 600, 300, { content: '丙' })],
      [edge('a', 'b'), edge('b', 'c')],
    ),
  });
  const { page } = app;
  try {
    await page.click('[data-testid="rail-library"]');
    await page.getByTestId('asset-library-popup').waitFor();
    // The frame's button keeps its press from the canvas: the asset popup is still open.
    await page.locator('[data-testid="group-label"] button[title="保存为模板"]').click();
    const name = page.getByPlaceholder('输入模板名称');
    assert.equal(await name.inputValue(), '分镜组');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await toast(page, '模板已保存');
    const popup = page.getByTestId('template-popup');
    await popup.waitFor();
    assert.equal(await page.getByTestId('asset-library-popup').count(), 0, 'one floating popup at a time');
    const [saved] = await page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('templates'))));
    assert.deepEqual(
      [saved.name, saved.nodes.map((n) => n.id), saved.edges.map((e) => [e.source, e.target])],
      ['分镜组', ['a', 'b'], [['a', 'b']]],
      'the edge to the node outside the group stays behind',
    );

    const card = popup.locator('[data-testid="template-card"]').first();
    for (const count of [5, 7]) {
      await card.click();
      await until(async () => (await storedProject(page))?.nodes?.length === count, `${count} nodes`);
    }
    const { nodes, edges } = await storedProject(page);
    const copies = nodes.slice(3);
    const groups = [...new Set(copies.map((n) => n.groupId))];
    assert.equal(groups.length, 2, 'each copy has a group of its own');
    assert.ok(!groups.includes('g1'));
    assert.deepEqual(copies.map((n) => n.groupName), ['分镜组', '分镜组', '分镜组', '分镜组']);
    assert.equal(edges.length, 4);
    assert.equal(await popup.count(), 1, 'placing leaves the popup open');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('a library item dragged towards the canvas shows its kind and name beside the pointer until the release', { timeout: E2E_TIMEOUT_MS }, async () => {
  const longName = '一段很长很长的文字素材名称，用来检查标签会在宽度到头时以省略号截断';
  const assets = [
    { id: 'asset_1_aaaa', name: longName, type: 'text', data: '窗外下着雨', createdAt: 2, projectId: '1' },
    { id: 'asset_2_bbbb', name: '', type: 'image', data: `data:image/png;base64,${PNG.toString('base64')}`, createdAt: 1, projectId: '1' },
  ];
  const seedAssets = `(() => { if (!sessionStorage.getItem('__assets')) { sessionStorage.setItem('__assets', '1');
    localStorage.setItem(mivoKey('assets'), ${JSON.stringify(JSON.stringify(assets))}); } })()`;
  const app = await openCanvas({ project: canvasProject([]), initScripts: [seedAssets] });
  const { page } = app;
  const label = page.getByTestId('library-drag-preview');
  const pressRow = async (id) => {
    if (!(await page.getByTestId('asset-library-popup').count())) await page.click('[data-testid="rail-library"]');
    const box = await page.locator(`[data-testid="asset-library-popup"] [data-asset-id="${id}"]`).boundingBox();
    const from = { x: box.x + 10, y: box.y + box.height / 2 };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    return from;
  };
  try {
    const from = await pressRow('asset_1_aaaa');
    await page.mouse.move(from.x + 4, from.y + 3);
    assert.equal(await label.count(), 0, 'under 6 px the press is still a click');
    for (const [x, y] of [
      [600, 400],
      [760, 300],
    ]) {
      await page.mouse.move(x, y);
      const box = await label.boundingBox();
      assert.deepEqual([box.x, box.y], [x + 18, y + 18]);
      assert.ok(box.width <= 220 && box.width >= 140, `row width ${box.width}`);
    }
    assert.equal(await label.locator('svg.lucide-book-text').count(), 1);
    assert.equal(await label.evaluate((e) => getComputedStyle(e).pointerEvents), 'none');
    const name = label.locator('span');
    assert.equal(await name.textContent(), longName);
    assert.ok(await name.evaluate((e) => e.scrollWidth > e.clientWidth), 'the long name is cut');
    await page.mouse.up();
    assert.equal(await label.count(), 0);
    await until(async () => (await storedProject(page))?.nodes?.length === 1, 'the dropped text node');
    assert.equal((await storedProject(page)).nodes[0].content, '窗外下着雨');

    // An image without a name: the image icon alone.
    await pressRow('asset_2_bbbb');
    await page.mouse.move(640, 360, { steps: 3 });
    await label.waitFor();
    assert.equal(await label.locator('svg.lucide-image').count(), 1);
    assert.equal(await label.locator('span').count(), 0);
    assert.equal(Math.round((await label.boundingBox()).width), 140);
    await page.mouse.up();
    await label.waitFor({ state: 'detached' });
    await until(async () => (await storedProject(page))?.nodes?.length === 2, 'the dropped image node');

    // Released over the asset popup, which floats over the canvas: dropped at that point.
    const start = await pressRow('asset_1_aaaa');
    const over = { x: start.x + 40, y: start.y + 30 };
    await page.mouse.move(start.x + 20, start.y + 10);
    await page.mouse.move(over.x, over.y);
    await page.mouse.up();
    await until(async () => (await storedProject(page))?.nodes?.length === 3, 'the text dropped on the popup');
    const dropped = (await storedProject(page)).nodes[2];
    const centre = await nodeCenter(page, dropped.id);
    assert.ok(Math.abs(centre.x - over.x) < 2 && Math.abs(centre.y - over.y) < 2, `node at ${centre.x},${centre.y}`);

    // Having crossed only the popup, a release beside the canvas (over the agent column) drops nothing.
    await page.click('[data-testid="agent-launcher"]');
    const column = await page.getByTestId('agent-side-panel').boundingBox();
    const again = await pressRow('asset_1_aaaa');
    await page.mouse.move(again.x + 20, again.y + 10);
    await page.mouse.move(column.x + column.width / 2, column.y + column.height / 2);
    await page.mouse.up();
    await toast(page, '媒体导入失败');
    assert.equal(await label.count(), 0);
    assert.equal((await storedProject(page)).nodes.length, 3);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
