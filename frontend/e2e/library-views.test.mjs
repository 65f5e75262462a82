// The asset library and the history in Chromium: the popup's search, chips, upload,
// delete and insert; the full browser; the detail dialog's edits kept over a reload;
// the history by kind and day, put back on the canvas, and located (browser build).
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { openCanvas, storedProject, until } from './support/canvas.mjs';

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8DwnwEIGBkZGBgYAAA1OQP/2r6ZPAAAAABJRU5ErkJggg==';
const png = `data:image/png;base64,${PNG}`;
const emptyProject = { nodes: [], edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } };

const asset = (id, name, type, data, over = {}) => ({ id, name, type, data, createdAt: 1, projectId: '1', ...over });
const seedAssets = (assets) => `(() => {
  if (sessionStorage.getItem('__assetsSeeded')) return;
  sessionStorage.setItem('__assetsSeeded', '1');
  localStorage.setItem(mivoKey('assets'), ${JSON.stringify(JSON.stringify(assets))});
})()`;
const storedAssets = (page) => page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('assets')) || '[]'));

const cardNames = (scope) => scope.getByTestId('asset-card-name').allTextContents();
/** Presses a card's overlay button (shown on hover). */
async function cardButton(page, name, label) {
  const card = page.getByTestId('asset-card').filter({ hasText: name });
  await card.hover();
  await card.getByRole('button', { name: `${label} ${name}` }).click();
}
const toast = (page, text) => page.locator('[data-testid="toast"]', { hasText: text }).waitFor();

test('assets: the popup searches, filters, deletes, inserts and uploads; the browser shows every match', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({
    project: emptyProject,
    initScripts: [
      seedAssets([
        asset('a1', 'cat.png', 'image', png),
        asset('a2', 'notes.final.txt', 'text', 'the cat sat', { prompt: '旁白' }),
        asset('a3', 'clip.mp4', 'video', 'data:video/mp4;base64,AAAA'),
        asset('a4', 'other.png', 'image', png, { projectId: '2' }),
        asset('a5', 'dog.png', 'image', png, { description: 'A Cat friend' }),
      ]),
    ],
  });
  const { page } = app;
  try {
    await page.click('[data-testid="rail-library"]');
    const popup = page.getByTestId('asset-library-popup');
    const chips = popup.getByRole('group', { name: '资产分类' }).getByRole('button');
    assert.deepEqual(await chips.allTextContents(), ['全部', '图片', '文本', '视频']);
    assert.deepEqual(await cardNames(popup), ['cat.png', 'notes.final.txt', 'clip.mp4', 'dog.png']);

    // Trimmed and case-blind over names, prompts and descriptions, not a text's own text.
    await popup.getByPlaceholder('搜索资产包...').fill('  CAT  ');
    await until(async () => (await cardNames(popup)).join() === 'cat.png,dog.png', 'the search result');
    await popup.getByPlaceholder('搜索资产包...').fill('');

    await chips.filter({ hasText: '视频' }).click();
    assert.deepEqual(await cardNames(popup), ['clip.mp4']);
    await cardButton(page, 'clip.mp4', '删除');
    // The chosen chip outlives its last asset: nothing is highlighted, the list is empty.
    await popup.getByText('暂无资产').waitFor();
    assert.deepEqual(await chips.allTextContents(), ['全部', '图片', '文本']);
    assert.equal(await popup.locator('[aria-pressed="true"]').count(), 0);
    await chips.filter({ hasText: '全部' }).click();
    assert.deepEqual((await storedAssets(page)).map((a) => a.id), ['a1', 'a2', 'a4', 'a5']);

    // Insert: the name loses its last extension, the prompt comes along; the popup stays.
    await cardButton(page, 'notes.final.txt', '插入');
    await until(async () => (await storedProject(page))?.nodes.length === 1, 'the inserted text node');
    const [textNode] = (await storedProject(page)).nodes;
    assert.deepEqual([textNode.type, textNode.name, textNode.content, textNode.promptText], ['text', 'notes.final', 'the cat sat', '旁白']);
    assert.equal(await popup.count(), 1);

    // Upload: the text document is taken first, then the picture; both come last.
    await page.setInputFiles('[data-testid="library-upload-input"]', [
      { name: 'shot.png', mimeType: 'image/png', buffer: Buffer.from(PNG, 'base64') },
      { name: '剧本.txt', mimeType: 'text/plain', buffer: Buffer.from('第一幕') },
    ]);
    await until(async () => (await storedAssets(page)).length === 6, 'the uploaded assets');
    const uploaded = (await storedAssets(page)).slice(4);
    assert.deepEqual(uploaded.map((a) => [a.name, a.type, a.projectId]), [['剧本.txt', 'text', '1'], ['shot.png', 'image', '1']]);
    assert.equal(uploaded[0].data, '第一幕');
    assert.match(uploaded[1].id, /^asset_\d+_[0-9a-z]{4}$/);
    await until(async () => (await cardNames(popup)).join() === 'cat.png,notes.final.txt,dog.png,剧本.txt,shot.png', 'the new cards at the end');
    await until(() => popup.locator('[data-asset-id="' + uploaded[1].id + '"] img').evaluate((img) => img.naturalWidth > 0), 'the uploaded picture shown');

    // The browser shares the search; the popup is there again after it closes.
    await popup.getByRole('button', { name: '浏览全部' }).click();
    const browser = page.getByTestId('asset-browser');
    assert.equal(await browser.getByTestId('asset-browser-card').count(), 5);
    await browser.getByPlaceholder('搜索资产...').fill('dog');
    await until(async () => (await browser.getByTestId('asset-browser-card').count()) === 1, 'the browser search');
    assert.equal(await browser.getByTestId('asset-browser-prompt').textContent(), '未设置提示词');
    await browser.getByRole('button', { name: '关闭资产浏览' }).click();
    await browser.waitFor({ state: 'detached' });
    assert.equal(await popup.getByPlaceholder('搜索资产包...').inputValue(), 'dog');
    assert.deepEqual(await cardNames(popup), ['dog.png']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test("assets: the detail dialog's prompt and description are kept after a reload and go onto the canvas", { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openCanvas({ project: emptyProject, initScripts: [seedAssets([asset('a1', 'cat.png', 'image', png)])] });
  const { page } = app;
  try {
    await page.click('[data-testid="rail-library"]');
    const popup = page.getByTestId('asset-library-popup');
    await cardButton(page, 'cat.png', '编辑');
    const dialog = page.getByTestId('asset-detail');
    assert.equal(await dialog.getByTestId('asset-detail-type').textContent(), 'image');
    await dialog.getByPlaceholder('给这份资产写一个可复用的提示词...').fill('橘猫，柔光');
    await dialog.getByPlaceholder('补充这份资产的说明...').fill('窗台');
    await popup.getByText('已含提示词').waitFor();
    await dialog.getByRole('button', { name: '关闭资产详情' }).click();
    await until(async () => (await storedAssets(page))[0]?.description === '窗台', 'the stored description');

    await page.reload();
    await page.waitForSelector('[data-testid="canvas-stage"][data-hydrated="true"]');
    await page.click('[data-testid="rail-library"]');
    await popup.getByRole('button', { name: '浏览全部' }).click();
    const browser = page.getByTestId('asset-browser');
    assert.equal(await browser.getByTestId('asset-browser-prompt').textContent(), '橘猫，柔光');
    await browser.getByRole('button', { name: '编辑 cat.png' }).click();
    assert.equal(await dialog.getByPlaceholder('给这份资产写一个可复用的提示词...').inputValue(), '橘猫，柔光');
    assert.equal(await dialog.getByPlaceholder('补充这份资产的说明...').inputValue(), '窗台');

    // Applying closes only the dialog; the node carries the prompt.
    await dialog.getByRole('button', { name: '应用到画布' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await browser.count(), 1);
    await until(async () => (await storedProject(page))?.nodes.length === 1, 'the applied node');
    const [made] = (await storedProject(page)).nodes;
    assert.deepEqual([made.type, made.name, made.promptText, made.content], ['image', 'cat.png', '橘猫，柔光', png]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});

test('history: by kind and UTC day in the drawer and the browser; an entry goes back on the canvas; locating explains the browser build', { timeout: E2E_TIMEOUT_MS }, async () => {
  const at = (iso) => Date.parse(iso);
  const historyItems = [
    { id: 'h1', type: 'text', content: '第一段', nodeName: '文案', promptText: '写一段', modelId: 'gpt-x', timestamp: at('2026-01-02T00:30:00Z') },
    { id: 'h2', type: 'image', content: png, nodeName: '图一', modelName: 'Seedream', timestamp: at('2026-01-02T00:30:00Z') },
    { id: 'h3', type: 'image', content: png, nodeName: '', timestamp: at('2026-01-01T23:30:00Z') },
    { id: 'h4', type: 'video', content: 'data:video/mp4;base64,AAAA', nodeName: '镜头', timestamp: at('2026-01-01T10:00:00Z') },
    { id: 'h5', type: 'audio', content: 'data:audio/mpeg;base64,AAAA', nodeName: '配乐', timestamp: at('2026-01-01T09:00:00Z') },
    { id: 'h6', type: 'model', content: 'x', nodeName: '其他', timestamp: at('2026-01-01T09:00:00Z') },
  ];
  const app = await openCanvas({ project: { ...emptyProject, historyItems } });
  const { page } = app;
  try {
    await page.click('[data-testid="rail-history"]');
    const drawer = page.getByTestId('history-popup');
    const days = (scope) => scope.getByTestId('history-day').evaluateAll((els) => els.map((e) => [e.dataset.day, e.querySelectorAll('[data-testid="history-card"]').length]));
    assert.equal(await drawer.getByRole('button', { name: '图片历史' }).getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await days(drawer), [['2026-01-02', 1], ['2026-01-01', 1]]);
    assert.equal(await drawer.getByRole('button', { name: '将 历史素材 加入画布' }).count(), 1);

    await drawer.getByRole('button', { name: '打开全部历史记录' }).click();
    const browser = page.getByTestId('history-browser');
    assert.deepEqual(await browser.getByTestId('history-type-count').allTextContents(), ['1', '2', '1', '1']);
    await browser.getByRole('button', { name: '视频历史' }).click();
    assert.deepEqual(await days(browser), [['2026-01-01', 1]]);
    await browser.getByRole('button', { name: '音频历史' }).click();
    assert.equal(await browser.locator('audio').count(), 1);
    await browser.getByRole('button', { name: '视频历史' }).click();
    // The backdrop closes the browser, not the drawer, which now shows the videos.
    await page.mouse.click(20, 450);
    await browser.waitFor({ state: 'detached' });
    assert.equal(await drawer.getByRole('button', { name: '视频历史' }).getAttribute('aria-pressed'), 'true');

    await drawer.getByRole('button', { name: '文字历史' }).click();
    const card = drawer.getByTestId('history-card');
    await card.hover();
    await drawer.getByRole('button', { name: '将 文案 加入画布' }).click();
    await until(async () => (await storedProject(page))?.nodes.length === 1, 'the text node');
    const [text] = (await storedProject(page)).nodes;
    assert.deepEqual(
      [text.type, text.content, text.promptText, text.generationModelId, text.historyModelUnavailable],
      ['text', '第一段', '写一段', 'gpt-x', false],
    );
    await page.locator(`[data-testid="canvas-node"][data-node-id="${text.id}"][data-selected="true"]`).waitFor();

    await card.hover();
    await drawer.getByRole('button', { name: '定位 文案 的本地文件' }).click();
    await toast(page, '网页版历史素材没有可定位的本地文件；它保存在当前浏览器或在线地址中');

    // A picture goes back as an image node; the drawer stays open.
    await drawer.getByRole('button', { name: '图片历史' }).click();
    const picture = drawer.getByTestId('history-card').first();
    await picture.hover();
    await drawer.getByRole('button', { name: '将 图一 加入画布' }).click();
    await until(async () => (await storedProject(page))?.nodes.some((n) => n.type === 'image'), 'the image node');
    const image = (await storedProject(page)).nodes.find((n) => n.type === 'image');
    assert.equal(image.name, '图一');
    assert.equal(await drawer.count(), 1);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.done();
  }
});
