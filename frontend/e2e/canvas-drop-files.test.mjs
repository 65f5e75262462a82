import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser, serveDist } from './support/browser.mjs';
import { installStandinBridge } from './support/standin-bridge.mjs';

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

let server;
let browser;
before(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function open({ desktop = true, files = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const bridge = desktop ? await installStandinBridge(context, { files }) : null;
  const page = await context.newPage();
  await page.goto(server.url);
  await page.getByTestId('canvas-stage').waitFor();
  // The project's stored view (world origin at the centre) is applied once the store has hydrated.
  await page.waitForFunction(() => document.querySelector('[data-testid="canvas-world"]')?.dataset.pan === '640,400');
  return { context, page, bridge };
}

const storedNodes = (page) =>
  page.evaluate(() => {
    const data = JSON.parse(localStorage.getItem(mivoKey('project_data')) || '{}');
    const current = localStorage.getItem(mivoKey('current_project')) || '1';
    return data[current]?.nodes ?? [];
  });

/** Drops files made in the page on the canvas stage at a window point. */
function dropFiles(page, files, x, y) {
  return page.evaluate(
    ({ files, x, y }) => {
      const dt = new DataTransfer();
      for (const f of files) {
        const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
        dt.items.add(new File([bytes], f.name, { type: f.type }));
      }
      const stage = document.querySelector('[data-testid="canvas-stage"]');
      for (const type of ['dragenter', 'dragover', 'drop']) {
        stage.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: dt }));
      }
    },
    { files, x, y },
  );
}

describe('drops onto the canvas', () => {
  test('a dropped PNG shows at the drop point at once, then references the stored image', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page } = await open();
    try {
      await dropFiles(page, [{ name: 'cat.png', type: 'image/png', base64: PNG }], 700, 420);
      const node = page.locator('[data-testid="canvas-node"][data-node-type="image"]');
      await node.waitFor();
      const box = await node.boundingBox();
      assert.ok(Math.abs(box.x + box.width / 2 - 700) < 2 && Math.abs(box.y + box.height / 2 - 420) < 2, JSON.stringify(box));
      await page.waitForFunction(
        () => {
          const data = JSON.parse(localStorage.getItem(mivoKey('project_data')) || '{}');
          const nodes = Object.values(data).flatMap((p) => p.nodes ?? []);
          return nodes.some((n) => n.type === 'image' && /^assets\/images\/.+\.png$/.test(n.content));
        },
        null,
        { timeout: 30_000 },
      );
      const [stored] = await storedNodes(page);
      assert.equal(stored.autoFitImageOnLoad, undefined);
      assert.match(stored.name, /^image \d{4}-1$/);
    } finally {
      await context.close();
    }
  });

  test('an unsupported file adds nothing and says so', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page } = await open({ desktop: false });
    try {
      await dropFiles(page, [{ name: 'a.zip', type: 'application/zip', base64: 'UEsDBA==' }], 700, 420);
      assert.equal(await page.getByTestId('toast').textContent(), '不支持的媒体类型');
      assert.equal(await page.locator('[data-testid="canvas-node"]').count(), 0);
    } finally {
      await context.close();
    }
  });

  test('a payload from another page naming a local file is refused', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, bridge } = await open({ files: { '/home/mivo/secret.png': Buffer.from(PNG, 'base64') } });
    try {
      await page.evaluate(() => {
        const dt = new DataTransfer();
        dt.setData('application/x-mivo-ai-studio-item', JSON.stringify({ type: 'image', content: '/home/mivo/secret.png' }));
        const stage = document.querySelector('[data-testid="canvas-stage"]');
        stage.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, clientX: 600, clientY: 400, dataTransfer: dt }));
      });
      assert.equal(await page.getByTestId('toast').textContent(), '媒体导入失败');
      assert.equal(await page.locator('[data-testid="canvas-node"]').count(), 0);
      assert.equal(bridge.calls.filter((c) => c.cmd === 'read_external_file').length, 0);
    } finally {
      await context.close();
    }
  });
});

describe('project file actions', () => {
  test('a project saved as .mivo opens again as a new project with its nodes', { timeout: E2E_TIMEOUT_MS }, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const bridge = await installStandinBridge(context);
    await context.addInitScript(() => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      const node = { id: 'a', type: 'text', x: 0, y: 0, name: 'text 0101-1', content: '镜头一' };
      localStorage.setItem(mivoKey('project_data'), JSON.stringify({ 1: { nodes: [node], edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } } }));
      localStorage.setItem(mivoKey('current_project'), '1');
    });
    const page = await context.newPage();
    try {
      await page.goto(server.url);
      await page.waitForSelector('[data-testid="canvas-node"][data-node-id="a"]');
      const file = '/home/mivo/Downloads/备份.mivo';
      bridge.queueDialog(file);
      await page.getByTestId('rail-mivo-menu').click();
      await page.getByTestId('product-menu-save-toggle').click();
      await page.getByText('保存兼容小型 .mivo').click();
      await page.waitForFunction(() => document.querySelector('[data-testid="toast"]')?.textContent === '工程文件已保存', null, { timeout: 30_000 });
      assert.ok(bridge.fs.exists(file));

      bridge.queueDialog(file);
      await page.getByTestId('rail-mivo-menu').click();
      await page.getByTestId('product-menu-save-toggle').click();
      await page.getByText('打开 .mivo').click();
      await page.waitForFunction(() => document.querySelector('[data-testid="toast"]')?.textContent === '工程已作为新项目打开', null, { timeout: 30_000 });
      const current = await page.evaluate(() => localStorage.getItem(mivoKey('current_project')));
      assert.match(current, /^project-\d+$/);
      await page.waitForSelector('[data-testid="canvas-node"][data-node-type="text"]');
      await page.waitForFunction(
        (id) => (JSON.parse(localStorage.getItem(mivoKey('project_data')) || '{}')[id]?.nodes ?? []).some((n) => n.content === '镜头一'),
        current,
        { timeout: 30_000 },
      );
    } finally {
      await context.close();
    }
  });
});
