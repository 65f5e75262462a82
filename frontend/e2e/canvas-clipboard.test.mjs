// The workspace clipboard across projects, the toolbar's copy and batch download, and
// the mark keys, in Chromium.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser, serveDist } from './support/browser.mjs';
import { FAKE_APP_DATA, FAKE_DOWNLOADS, installStandinBridge } from './support/standin-bridge.mjs';
import { node, openProjects, sleep } from './support/canvas.mjs';

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const empty = { edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } };

function seed(projects) {
  return `(() => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.setItem(mivoKey('projects'), ${JSON.stringify(JSON.stringify(Object.keys(projects).map((id) => ({ id, name: `项目${id}` }))))});
    localStorage.setItem(mivoKey('project_data'), ${JSON.stringify(JSON.stringify(projects))});
    localStorage.setItem(mivoKey('current_project'), '1');
  })()`;
}

async function desktop(projects, files, fn) {
  const server = await serveDist();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(seed(projects));
    const bridge = await installStandinBridge(context, { files });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(`${server.url}/?canvas-stats=1`);
    await page.getByTestId('canvas-stage').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]')?.dataset.pan === '640,400');
    await fn({ page, bridge, errors });
  } finally {
    await browser.close();
    await server.close();
  }
}

const toast = (page, text) => page.waitForSelector(`[data-testid="toast"] >> text=${text}`);

test('a picture copied in one project and pasted into another is imported there and shows', { timeout: E2E_TIMEOUT_MS }, async () => {
  const cat = node('catnode00', 0, 0, { type: 'image', name: 'cat', content: 'assets/images/cat.png', mediaMimeType: 'image/png' });
  const projects = { 1: { ...empty, nodes: [cat] }, 2: { ...empty, nodes: [node('other0000', 300, 200)] } };
  const files = { [`${FAKE_APP_DATA}/workspace/1/assets/images/cat.png`]: Buffer.from(PNG, 'base64') };
  await desktop(projects, files, async ({ page, bridge, errors }) => {
    await page.locator('[data-testid="canvas-node"][data-node-id="catnode00"]').click();
    await page.keyboard.press('Control+c');
    await openProjects(page);
    await page.click('[data-testid="project-row"][data-project-id="2"]');
    await page.locator('[data-testid="canvas-node"][data-node-id="other0000"]').waitFor();
    await page.mouse.click(700, 650);
    await page.mouse.move(500, 300);
    await page.keyboard.press('Control+v');

    const pasted = page.locator('[data-testid="canvas-node"][data-node-type="image"]');
    await pasted.waitFor();
    await page.waitForFunction(() => {
      const img = document.querySelector('[data-node-type="image"] img');
      return !!img && img.complete && img.naturalWidth > 0;
    });
    const stored = await page.waitForFunction(() => {
      const data = JSON.parse(localStorage.getItem(mivoKey('project_data')) || '{}');
      return data['2']?.nodes?.find((n) => n.type === 'image') ?? null;
    });
    const { content, id } = await stored.jsonValue();
    assert.match(id, /^[0-9a-z]{7}$/);
    assert.match(content, /^assets\/images\/.+\.png$/);
    assert.notEqual(content, 'assets/images/cat.png');
    assert.deepEqual(bridge.fs.read(`${FAKE_APP_DATA}/workspace/2/${content}`), Buffer.from(PNG, 'base64'));
    assert.deepEqual(errors, []);
  });
});

test('toolbar copy toasts without pasting; batch download saves the media into one folder; mark keys', { timeout: E2E_TIMEOUT_MS }, async () => {
  const pic = (id, x, name) => node(id, x, 0, { type: 'image', name, content: `data:image/png;base64,${PNG}`, mediaMimeType: 'image/png' });
  const projects = { 1: { ...empty, nodes: [pic('picnode01', -200, 'Cat'), pic('picnode02', 200, 'cat'), node('textnode1', 0, 260, { content: '文字' })] } };
  await desktop(projects, {}, async ({ page, bridge, errors }) => {
    await page.keyboard.down('Shift');
    await page.locator('[data-testid="canvas-node"][data-node-id="picnode01"]').click();
    await page.locator('[data-testid="canvas-node"][data-node-id="picnode02"]').click();
    await page.keyboard.up('Shift');
    await page.getByTestId('multi-select-copy').click();
    await toast(page, '已复制 2 个节点');
    assert.equal(await page.locator('[data-testid="canvas-node"]').count(), 3);

    await page.getByTestId('multi-selection-toolbar').getByTitle('批量下载').click();
    await toast(page, '已保存 2 个媒体文件');
    const saved = [...bridge.fs.files.keys()].filter((p) => p.startsWith(`${FAKE_DOWNLOADS}/MivoAI Studio/`)).sort();
    assert.equal(saved.length, 2);
    assert.match(saved[0], /\/MivoAI-批量导出-\d{14}\/01-Cat\.png$/);
    assert.match(saved[1], /\/02-cat-2\.png$/);

    // 4 rates both, V marks them discarded, Ctrl+Z takes the mark back.
    const marks = () =>
      page.evaluate(() => {
        const data = JSON.parse(localStorage.getItem(mivoKey('project_data')) || '{}');
        return (data['1']?.nodes ?? []).map((n) => [n.id, n.rating ?? null, n.isDiscarded ?? null]);
      });
    await page.keyboard.press('4');
    await toast(page, '已标记为 4 星');
    await page.keyboard.press('v');
    await toast(page, '已标记为淘汰');
    await sleep(400);
    assert.deepEqual(await marks(), [['picnode01', 4, true], ['picnode02', 4, true], ['textnode1', null, null]]);
    await page.keyboard.press('Control+z');
    await sleep(400);
    assert.deepEqual(await marks(), [['picnode01', 4, null], ['picnode02', 4, null], ['textnode1', null, null]]);

    // Ctrl+B shows the review stage, which owns the keys until Escape closes it.
    await page.keyboard.press('Control+b');
    await page.getByTestId('review-stage').waitFor();
    await page.keyboard.press('Delete');
    await page.keyboard.press('Escape');
    await page.getByTestId('review-stage').waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-testid="canvas-node"]').count(), 3);
    assert.deepEqual(errors, []);
  });
});
