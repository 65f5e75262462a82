// The stand-in bridge speaks the bridge contract in Chromium.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser, serveDist } from './support/browser.mjs';
import { installStandinBridge } from './support/standin-bridge.mjs';

test('stand-in bridge: commands, bytes, dialogs, failures, events, top frame only', { timeout: E2E_TIMEOUT_MS }, async () => {
  const server = await serveDist();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext();
    const bridge = await installStandinBridge(context, { files: { '/home/mivo/in.bin': Buffer.from([0, 1, 255]) } });
    const page = await context.newPage();
    await page.goto(server.url + '/');
    const call = (cmd, args) =>
      page.evaluate(async ([c, a]) => {
        try {
          const v = await window.__MIVO_BRIDGE__.invoke(c, a);
          return { ok: true, v: v instanceof Uint8Array ? { u8: [...v] } : v };
        } catch (e) {
          return { ok: false, e, type: typeof e };
        }
      }, [cmd, args]);

    assert.deepEqual(await call('read_external_file', { path: '/home/mivo/in.bin' }), { ok: true, v: { u8: [0, 1, 255] } });
    assert.deepEqual(await call('Read_external_file', {}), { ok: false, e: 'Command Read_external_file not found', type: 'string' });
    assert.deepEqual(await call('open_save_folder', {}), {
      ok: false, type: 'string',
      e: 'invalid args `path` for command `open_save_folder`: command open_save_folder missing required key path',
    });

    const wrote = await page.evaluate(() =>
      window.__MIVO_BRIDGE__.invoke('plugin:fs|write_file', new Uint8Array([7, 8]), {
        headers: { path: 'b.bin', options: JSON.stringify({ baseDir: 'AppLocalData' }) },
      }));
    assert.equal(wrote, null);
    assert.deepEqual([...bridge.fs.read('/home/mivo/.local/share/com.mivo.studio/b.bin')], [7, 8]);

    await call('plugin:fs|mkdir', { path: '/home/mivo/p1', options: { recursive: true } });
    await call('authorize_path', { path: '/home/mivo' });
    assert.equal((await call('write_project_file_atomic', { path: '/home/mivo/p1/project.json', content: '{"nodes":[],"edges":[]}' })).ok, true);
    assert.equal(bridge.fs.readText('/home/mivo/p1/project.json'), '{"nodes":[],"edges":[]}');

    bridge.fail('write_project_file_atomic', '工程保存失败：磁盘已满', { times: 1 });
    assert.equal((await call('write_project_file_atomic', { path: '/home/mivo/p1/project.json', content: '{}' })).e, '工程保存失败：磁盘已满');

    bridge.queueDialog('/home/mivo/picked');
    assert.equal((await call('plugin:dialog|open', { directory: true })).v, '/home/mivo/picked');
    assert.equal((await call('plugin:dialog|open', {})).v, null);

    await call('reveal_file_in_folder', { path: '/home/mivo/p1/project.json' });
    assert.deepEqual(bridge.openerCalls, [{ cmd: 'reveal_file_in_folder', path: '/home/mivo/p1/project.json' }]);

    await page.evaluate(() => {
      window.__got = [];
      window.__MIVO_BRIDGE__.onEvent((e, p) => window.__got.push([e, p]));
      return window.__MIVO_BRIDGE__.invoke('plugin:event|listen', { event: 'mivo://x', handler: 1 });
    });
    // The mounted workspace also holds the window's close request.
    assert.ok((await bridge.listeners(page)).includes('mivo://x'));
    await bridge.emit(page, 'mivo://x', { a: 1 });
    assert.deepEqual(await page.evaluate(() => window.__got), [['mivo://x', { a: 1 }]]);

    const inFrame = await page.evaluate(async () => {
      const f = document.createElement('iframe');
      f.srcdoc = '<p>x</p>';
      document.body.append(f);
      await new Promise((ok) => f.addEventListener('load', ok));
      return typeof f.contentWindow.__MIVO_BRIDGE__;
    });
    assert.equal(inFrame, 'undefined');
  } finally {
    await browser.close();
    await server.close();
  }
});
