// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
import { after, before, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser, serveDist } from './support/browser.mjs';
import { FAKE_APP_DATA, installStandinBridge } from './support/standin-bridge.mjs';
import { buildStoreHarness } from './store-harness/build.mjs';

const WORK = '/home/mivo/Work';
const LOCAL = `${FAKE_APP_DATA}/workspace`;
let server;
let browser;

before(async () => {
  server = await serveDist(await buildStoreHarness());
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function open({ desktop = true, savePath = WORK, files = {}, init } = {}) {
  const context = await browser.newContext();
  const bridge = desktop ? await installStandinBridge(context, { files: { [`${WORK}/.keep`]: '', ...files } }) : null;
  await context.addInitScript(([p, extra]) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    if (p) localStorage.setItem(mivoKey('save_path'), p);
    if (extra) new Function(extra)();
  }, [savePath, init ?? null]);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${server.url}/e2e/store-harness/index.html`);
  await page.waitForFunction(() => window.__store?.isHydrated);
  return { page, bridge, errors, close: () => context.close() };
}

const save = (page, id, nodeId) =>
  page.evaluate(([p, n]) => window.__store.saveProjectSnapshot(p, { nodes: [{ id: n, type: 'text', x: 0, y: 0 }], edges: [] }).then(() => 'ok', (e) => String(e?.message ?? e)), [id, nodeId]);

test('desktop: saves go to the chosen root through the atomic write, with the meta file and .bak', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, bridge, errors, close } = await open();
  try {
    assert.equal(await save(page, '1', 'a'), 'ok');
    assert.equal(await save(page, '1', 'b'), 'ok');
    await page.getByTestId('status').getByText('hydrated|saved|disk').waitFor();
    const order = bridge.calls.map((c) => c.cmd).filter((c) => c === 'authorize_path' || c === 'write_project_file_atomic');
    assert.deepEqual(order, ['authorize_path', 'authorize_path', 'write_project_file_atomic', 'write_project_file_atomic']);
    assert.equal(JSON.parse(bridge.fs.readText(`${WORK}/1/project.json`)).nodes[0].id, 'b');
    assert.equal(JSON.parse(bridge.fs.readText(`${WORK}/1/project.json.bak`)).nodes[0].id, 'a');
    assert.match(bridge.fs.readText(`${WORK}/1/project.json`), /^\{\n {2}"nodes"/);
    assert.equal(JSON.parse(bridge.fs.readText(`${WORK}/_mivo_studio_meta.json`)).version, '2.8.1');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('desktop: a damaged project.json is recovered from project.json.bak', { timeout: E2E_TIMEOUT_MS }, async () => {
  const meta = JSON.stringify({ projects: [{ id: 'p1', name: 'Saved' }], currentProjectId: 'p1', version: '2.8.1' });
  const { page, close } = await open({
    files: {
      [`${WORK}/_mivo_studio_meta.json`]: meta,
      [`${WORK}/p1/project.json`]: '{"nodes":[',
      [`${WORK}/p1/project.json.bak`]: JSON.stringify({ nodes: [{ id: 'kept', type: 'text', x: 0, y: 0 }], edges: [] }),
    },
  });
  try {
    const state = await page.evaluate(() => ({ name: window.__store.projectName, node: window.__store.projectData.p1?.nodes[0]?.id, mode: window.__store.saveMode }));
    assert.deepEqual(state, { name: 'Saved', node: 'kept', mode: 'disk' });
    const logs = await page.evaluate(() => localStorage.getItem(mivoKey('app_logs')));
    assert.match(logs, /Recovered project p1 from project.json.bak/);
  } finally {
    await close();
  }
});

test('desktop: a failing save folder falls back to app-local with the save-mode event', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, bridge, close } = await open();
  try {
    await page.evaluate(() => {
      window.__modes = [];
      window.addEventListener('mivo-ai-studio:save-mode-changed', (e) => window.__modes.push(e.detail.mode));
    });
    bridge.fail('write_project_file_atomic', '无法替换旧工程文件：设备已断开', { times: 1 });
    assert.equal(await save(page, '1', 'x'), 'ok');
    assert.deepEqual(await page.evaluate(() => window.__modes), ['local']);
    assert.equal(JSON.parse(bridge.fs.readText(`${LOCAL}/1/project.json`)).nodes[0].id, 'x');
    await page.getByTestId('status').getByText('hydrated|saved|local').waitFor();
  } finally {
    await close();
  }
});

test('desktop: export files get unique names', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, close } = await open();
  try {
    const paths = await page.evaluate(async () => {
      const { writeExportFile } = window.__harness.storage;
      return [await writeExportFile('clip.mp4', new Uint8Array([1])), await writeExportFile('clip.mp4', new Uint8Array([2]))];
    });
    assert.deepEqual(paths, [`${WORK}/Exports/clip.mp4`, `${WORK}/Exports/clip-2.mp4`]);
  } finally {
    await close();
  }
});

test('desktop: a full web storage still writes project.json', { timeout: E2E_TIMEOUT_MS }, async () => {
  const fill = `try { const big = 'x'.repeat(1 << 20); for (let i = 0; i < 64; i++) localStorage.setItem('filler_' + i, big); } catch {}
    try { const small = 'x'.repeat(1024); for (let i = 0; i < 20000; i++) localStorage.setItem('f_' + i, small); } catch {}`;
  const { page, bridge, close } = await open({ init: fill });
  try {
    const quotaHit = await page.evaluate(() => { try { localStorage.setItem('probe', 'x'.repeat(4096)); return false; } catch { return true; } });
    assert.equal(quotaHit, true);
    assert.equal(await save(page, '1', 'big'), 'ok');
    assert.equal(JSON.parse(bridge.fs.readText(`${WORK}/1/project.json`)).nodes[0].id, 'big');
  } finally {
    await close();
  }
});

test('desktop: a close request saves and opens the exit dialog; save-and-close closes only after success', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { page, bridge, close } = await open();
  try {
    await page.waitForFunction(() => window.__mivoStandinListeners().includes('mivo://close-requested'));
    bridge.fail('write_project_file_atomic', '无法写入工程临时文件：No space left on device (os error 28)');
    bridge.fail('plugin:fs|write_file', 'No space left on device (os error 28)');
    await bridge.emit(page, 'mivo://close-requested', null);
    await page.getByTestId('exit-save-dialog').waitFor();
    // The failed save's toast sentence, without the OS text.
    await page.getByRole('alert').getByText('项目文件保存失败：磁盘空间不足。请释放磁盘空间后再保存，最近的修改暂存在恢复副本中。').waitFor();
    assert.doesNotMatch(await page.getByRole('alert').innerText(), /os error|No space/);
    await page.getByRole('button', { name: '保存并关闭' }).click();
    await page.waitForTimeout(300);
    assert.equal(bridge.closed, false);
    assert.equal(await page.getByTestId('exit-save-dialog').count(), 1);
    bridge.clearFailures();
    await page.getByRole('button', { name: '保存并关闭' }).click();
    await page.waitForFunction(() => !document.querySelector('[data-testid="exit-save-dialog"]'));
    assert.equal(bridge.closed, true);
  } finally {
    await close();
  }
});

test('.mivo round trip in both builds: image, video and audio come back as a new project', { timeout: E2E_TIMEOUT_MS }, async () => {
  for (const desktop of [false, true]) {
    const { page, bridge, close } = await open({ desktop, savePath: desktop ? WORK : null });
    try {
      if (desktop) bridge.queueDialog('/home/mivo/trip.mivo');
      const result = await page.evaluate(async (isDesktop) => {
        const { media, files, mivoFile, mivoFormat } = window.__harness;
        const kinds = [['image/png', [1, 2]], ['video/mp4', [3]], ['audio/mpeg', [4, 5]]];
        const refs = [];
        for (const [type, bytes] of kinds) {
          refs.push(isDesktop
            ? await files.writeProjectAsset('1', `import_${refs.length}`, new Uint8Array(bytes), type)
            : await media.putBrowserMedia(new Blob([new Uint8Array(bytes)], { type }), `m${refs.length}`, type));
        }
        const snapshot = { nodes: refs.map((content, i) => ({ id: `n${i}`, type: 'image', x: 0, y: 0, content })), edges: [] };
        let parsed;
        if (isDesktop) {
          if (!(await mivoFile.saveProjectFile('1', 'Trip', snapshot))) return 'cancelled';
          parsed = await mivoFormat.parseProjectFileBlob(new Blob([new TextEncoder().encode(JSON.stringify(await mivoFile.buildLegacyProjectFile('1', 'Trip', snapshot)))]));
        } else {
          parsed = await mivoFormat.parseProjectFileBlob(await mivoFile.buildProjectArchive('1', 'Trip', snapshot));
        }
        const { id, data } = await window.__store.createProject(parsed.project.name, (pid) => mivoFile.restoreArchiveAssets(parsed, pid));
        const back = [];
        for (const n of data.nodes) {
          back.push(isDesktop ? [...await files.readProjectAssetBytes(id, n.content)] : [...new Uint8Array(await (await media.getBrowserMedia(n.content)).arrayBuffer())]);
        }
        return { version: parsed.version, refs: data.nodes.map((n) => n.content.replace(/asset-[0-9]+/, 'asset-#')), back, current: window.__store.currentProjectId === id };
      }, desktop);
      assert.deepEqual(result.back, [[1, 2], [3], [4, 5]]);
      assert.equal(result.version, desktop ? 1 : 2);
      assert.deepEqual(result.refs, desktop
        ? ['assets/images/asset-#.png', 'assets/videos/asset-#.mp4', 'assets/audio/asset-#.mp3']
        : result.refs.map((r) => (r.startsWith('browser-media://') ? r : 'not-browser-media')));
      if (desktop) assert.ok(bridge.fs.exists('/home/mivo/trip.mivo'));
    } finally {
      await close();
    }
  }
});
