// The product menu in Chromium: every entry reaches its action (the desktop paths
// through the stand-in bridge), and the runtime log viewer opens, copies, clears
// and closes from its backdrop.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser, proxyAccountService, serveDist } from './support/browser.mjs';
import { FAKE_APP_DATA, installStandinBridge } from './support/standin-bridge.mjs';
import { seedProjectScript } from './support/canvas.mjs';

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

const project = {
  nodes: [{ id: 'a', type: 'text', x: 0, y: 0, name: 'text 0101-1', content: '甲' }],
  edges: [],
  historyItems: [],
  viewport: { zoom: 1, centerX: 0, centerY: 0 },
};

// Window events the menu sends, and a clipboard that records what it was given.
const RECORDER = `(() => {
  window.__events = [];
  for (const name of ['mivo:open-account-panel', 'mivo:logout-account']) window.addEventListener(name, () => window.__events.push(name));
  window.__clipboard = [];
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t) => { window.__clipboard.push(t); } } });
})()`;

const SEED = seedProjectScript(project);

/** Opens the app; `host` serves the same files under another name (the copy refuses local preview hosts). */
async function open({ desktop = false, files = {}, host = null } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const bridge = desktop ? await installStandinBridge(context, { files }) : null;
  await context.addInitScript(RECORDER);
  await context.addInitScript(SEED);
  let url = server.url;
  if (host) {
    url = `http://${host}`;
    await proxyAccountService(context, url);
    await context.route(`${url}/**`, async (route) => {
      const path = new URL(route.request().url()).pathname;
      const res = await fetch(server.url + path);
      route.fulfill({ status: res.status, headers: { 'content-type': res.headers.get('content-type') ?? 'text/html' }, body: Buffer.from(await res.arrayBuffer()) });
    });
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${url}/`);
  await page.getByTestId('canvas-stage').waitFor();
  await page.waitForSelector('[data-testid="canvas-node"][data-node-id="a"]');
  return { context, page, bridge, errors };
}

const menu = (page) => page.getByTestId('product-menu');
const toast = (page, text) => page.getByTestId('toast').filter({ hasText: text }).waitFor();

async function openMenu(page, { expanded = false } = {}) {
  if (!(await menu(page).count())) await page.getByTestId('rail-mivo-menu').click();
  await menu(page).waitFor();
  if (expanded && !(await page.getByTestId('product-menu-save-panel').count())) await page.getByTestId('product-menu-save-toggle').click();
}

async function entry(page, text) {
  await openMenu(page);
  await menu(page).getByRole('button', { name: text, exact: true }).click();
  assert.equal(await menu(page).count(), 0, `${text} closes the menu`);
}

const until = async (check, ms = 60_000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 25));
  }
};

describe('product menu', () => {
  test('browser build: .mivo only, and every entry reaches its view or event', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, errors } = await open();
    try {
      await openMenu(page, { expanded: true });
      const panel = page.getByTestId('product-menu-save-panel');
      assert.deepEqual(await panel.getByRole('button').allTextContents(), ['下载完整 .mivo', '打开 .mivo']);
      assert.equal(await panel.getByText('媒体导出目录').count(), 0);

      // The .mivo file goes through the browser's save picker (recorded here), and opens back as a new project.
      await page.evaluate(() => {
        window.showSaveFilePicker = async (options) => ({
          createWritable: async () => ({
            write: async (blob) => {
              const bytes = new Uint8Array(await blob.arrayBuffer());
              window.__saved = { name: options.suggestedName, base64: btoa(String.fromCharCode(...bytes)) };
            },
            close: async () => undefined,
            abort: async () => undefined,
          }),
        });
      });
      await panel.getByRole('button', { name: '下载完整 .mivo' }).click();
      await toast(page, '工程文件已保存');
      assert.equal(await menu(page).count(), 0);
      const saved = await page.evaluate(() => window.__saved);
      assert.match(saved.name, /\.mivo$/);
      await openMenu(page, { expanded: true });
      const chooser = page.waitForEvent('filechooser');
      await panel.getByRole('button', { name: '打开 .mivo' }).click();
      await (await chooser).setFiles({ name: saved.name, mimeType: 'application/octet-stream', buffer: Buffer.from(saved.base64, 'base64') });
      await toast(page, '工程已作为新项目打开');
      assert.equal(await menu(page).count(), 0);
      await page.waitForFunction(() => JSON.parse(localStorage.getItem(mivoKey('projects')) || '[]').length === 2);
      await page.waitForSelector('[data-testid="canvas-node"][data-node-id]');

      await entry(page, '界面设置');
      await page.getByTestId('floating-settings-panel').getByRole('button', { name: 'close' }).click();
      await entry(page, '使用教程');
      await page.getByTestId('shortcut-modal').waitFor();
      await page.getByTestId('shortcut-modal-backdrop').click({ position: { x: 5, y: 5 } });
      await entry(page, '关于');
      await page.getByTestId('changelog-modal').waitFor();
      await page.getByTestId('changelog-modal-backdrop').click({ position: { x: 5, y: 5 } });
      await entry(page, '当前项目加锁');
      await page.getByTestId('project-lock-dialog').waitFor();
      await page.getByRole('button', { name: '取消' }).click();

      // The zoom toolbar's theme and help buttons.
      const stageColor = () => page.getByTestId('canvas-stage').evaluate((el) => getComputedStyle(el).backgroundColor);
      assert.equal(await stageColor(), 'rgb(10, 10, 10)');
      await page.getByTitle('画布色彩：深色').click();
      assert.equal(await stageColor(), 'rgb(245, 245, 244)');
      await page.getByTestId('canvas-theme-toggle').getAttribute('title').then((t) => assert.equal(t, '画布色彩：浅色'));
      await page.getByTestId('canvas-shortcuts').click();
      await page.getByTestId('shortcut-modal').waitFor();
      await page.getByTestId('shortcut-modal-backdrop').click({ position: { x: 5, y: 5 } });

      // The account entries last: signing out ends the workspace.
      await entry(page, '账户与安全');
      await page.getByTestId('account-panel-close').click();
      await entry(page, '退出登录');
      assert.deepEqual(await page.evaluate(() => window.__events), ['mivo:open-account-panel', 'mivo:logout-account']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('desktop build: portable folders, .mivo files and both folders through the bridge', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, bridge, errors } = await open({
      desktop: true,
      files: { '/home/mivo/Exports/.keep': '', '/home/mivo/Projects/.keep': '' },
    });
    try {
      await openMenu(page, { expanded: true });
      const panel = page.getByTestId('product-menu-save-panel');
      assert.deepEqual(await panel.getByRole('button').allTextContents(), [
        '保存完整工程文件夹',
        '打开完整工程文件夹',
        '保存兼容小型 .mivo',
        '打开 .mivo',
        '选择目录',
        '打开',
        '选择目录',
        '打开',
      ]);
      assert.equal(await page.getByTestId('product-menu-save-folder').locator('[title]').getAttribute('title'), `${FAKE_APP_DATA}/workspace`);

      // Media export folder: opening before a choice only toasts; a choice updates the label and keeps the menu.
      const exportBlock = page.getByTestId('product-menu-export-folder');
      await exportBlock.getByRole('button', { name: '打开' }).click();
      await toast(page, '请先选择媒体导出目录');
      bridge.queueDialog('/home/mivo/Exports');
      await exportBlock.getByRole('button', { name: '选择目录' }).click();
      await toast(page, '媒体导出目录已更新');
      await exportBlock.getByText('/home/mivo/Exports').waitFor();
      await exportBlock.getByRole('button', { name: '打开' }).click();
      await until(() => bridge.openerCalls.some((c) => c.cmd === 'open_save_folder' && c.path === '/home/mivo/Exports'));
      assert.equal(await menu(page).count(), 1);

      // Daily save folder.
      const saveBlock = page.getByTestId('product-menu-save-folder');
      bridge.queueDialog('/home/mivo/Projects');
      await saveBlock.getByRole('button', { name: '选择目录' }).click();
      await toast(page, '保存路径已更新');
      await saveBlock.getByText('/home/mivo/Projects').waitFor();
      await saveBlock.getByRole('button', { name: '打开' }).click();
      await until(() => bridge.openerCalls.some((c) => c.cmd === 'open_save_folder' && c.path === '/home/mivo/Projects'));

      // Portable export: the chosen name gains its extension; success closes the menu.
      const summary = (snapshot, assetCount) => ({ projectName: 'Imported', snapshotJson: JSON.stringify(snapshot), assetCount, totalAssetBytes: 1200 });
      let exported = null;
      bridge.handle('export_portable_project_folder', (args) => {
        exported = args;
        return summary(JSON.parse(args.snapshotJson), 0);
      });
      bridge.queueDialog('/home/mivo/Backup/mine');
      await panel.getByRole('button', { name: '保存完整工程文件夹' }).click();
      await toast(page, '大型便携工程文件夹已保存');
      assert.equal(exported.targetPath, '/home/mivo/Backup/mine.mivoproject');
      assert.equal(exported.sourceProjectDir, '/home/mivo/Projects/1');
      assert.deepEqual(JSON.parse(exported.snapshotJson).nodes.map((n) => n.content), ['甲']);
      assert.equal(await menu(page).count(), 0);

      // Portable open: a folder of 12 assets becomes the current project.
      const incoming = { nodes: [{ id: 'p1', type: 'text', x: 10, y: 10, content: '来自便携工程' }], edges: [] };
      bridge.handle('inspect_portable_project_folder', () => summary(incoming, 12));
      bridge.handle('import_portable_project_folder', (args) => {
        assert.match(args.targetProjectDir, /^\/home\/mivo\/Projects\/project-\d+$/);
        return summary(incoming, 12);
      });
      await openMenu(page, { expanded: true });
      bridge.queueDialog('/home/mivo/Backup/other.mivoproject');
      await panel.getByRole('button', { name: '打开完整工程文件夹' }).click();
      await toast(page, '便携工程已打开，已校验 12 个素材');
      await page.waitForSelector('[data-testid="canvas-node"][data-node-id="p1"]');
      assert.equal(await page.locator('[data-testid="canvas-node"][data-node-id="a"]').count(), 0);
      assert.equal(await menu(page).count(), 0);

      // .mivo save and open through the same menu.
      await openMenu(page, { expanded: true });
      bridge.queueDialog('/home/mivo/trip.mivo');
      await panel.getByRole('button', { name: '保存兼容小型 .mivo' }).click();
      await toast(page, '工程文件已保存');
      assert.ok(bridge.fs.exists('/home/mivo/trip.mivo'));
      await openMenu(page, { expanded: true });
      bridge.queueDialog('/home/mivo/trip.mivo');
      await panel.getByRole('button', { name: '打开 .mivo' }).click();
      await toast(page, '工程已作为新项目打开');
      assert.equal(await menu(page).count(), 0);
      const projects = await page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('projects'))));
      assert.equal(projects.length, 3);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe('runtime log viewer', () => {
  test('opens from the menu, copies, clears and closes from its backdrop', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, errors } = await open({ host: 'mivo.test' });
    try {
      await page.evaluate(() => console.error('Render failed:', new Error('boom')));
      await entry(page, '运行日志');
      const modal = page.getByTestId('runtime-logs-modal');
      await modal.waitFor();
      const subtitle = await page.getByTestId('runtime-logs-subtitle').textContent();
      assert.match(subtitle, /^\d+ 条日志，最近错误：Render failed: Error: boom/);

      await modal.getByRole('button', { name: '复制日志' }).click();
      await toast(page, '运行日志已复制');
      const copied = JSON.parse((await page.evaluate(() => window.__clipboard))[0]);
      assert.equal(copied[0].message.split('\n')[0], 'Render failed: Error: boom');

      await modal.getByRole('button', { name: '清空' }).click();
      await page.getByText('运行时日志会显示在这里。').waitFor();
      assert.equal(await page.getByTestId('runtime-logs-subtitle').textContent(), '暂无日志记录');

      // A click inside keeps it; the backdrop closes it.
      await modal.click({ position: { x: 200, y: 300 } });
      assert.equal(await modal.count(), 1);
      await page.getByTestId('runtime-logs-backdrop').click({ position: { x: 10, y: 10 } });
      assert.equal(await modal.count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
