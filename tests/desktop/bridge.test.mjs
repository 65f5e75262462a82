// The page bridge in the real webview: exact refusal texts, bytes path, events,
// and no way in for frames of another origin.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { makeProfile, startDesktop } from './support/desktop.mjs';

test('bridge: refusals, bytes calls, events, other-origin frames', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  const picked = join(profile.env.HOME, 'picked.bin');
  const dialogs = join(profile.dir, 'dialogs.json');
  await writeFile(dialogs, JSON.stringify([picked]));
  const app = await startDesktop({ profile, env: { MIVO_TEST_DIALOG_SCRIPT: dialogs } });
  try {
    assert.deepEqual(await app.invoke('no_such_command', {}), { ok: false, error: 'Command no_such_command not found', type: 'string' });
    assert.deepEqual(await app.invoke('Get_api_key', {}), { ok: false, error: 'Command Get_api_key not found', type: 'string' });
    assert.deepEqual(await app.invoke('plugin:fs|watch', {}), { ok: false, error: 'Command watch not found', type: 'string' });
    assert.deepEqual(await app.invoke('plugin:window|set_title', { value: 'x' }), {
      ok: false, error: 'Command plugin:window|set_title not allowed by ACL', type: 'string',
    });
    assert.deepEqual(await app.invoke('open_save_folder', {}), {
      ok: false, type: 'string',
      error: 'invalid args `path` for command `open_save_folder`: command open_save_folder missing required key path',
    });

    // An application command's bytes answer arrives as a Uint8Array (for a file the user picked).
    await writeFile(picked, Buffer.from([0, 1, 2, 250, 255]));
    assert.deepEqual(await app.invoke('read_external_file', { path: picked }), { ok: false, type: 'string', error: `forbidden path: ${picked}` });
    assert.deepEqual(await app.invoke('plugin:dialog|open', { options: {} }), { ok: true, value: picked });
    assert.deepEqual(await app.invoke('read_external_file', { path: picked }), { ok: true, value: { bytes: [0, 1, 2, 250, 255] } });

    // A bytes call reaches the dispatcher as a bytes payload.
    const bytesCall = await app.asyncScript(`const done = arguments[arguments.length - 1];
      window.__MIVO_BRIDGE__.invoke('read_external_file', new Uint8Array(3 * 1024 * 1024), { headers: {} })
        .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e, type: typeof e }));`);
    assert.deepEqual(bytesCall, {
      ok: false, type: 'string',
      e: 'invalid args `path` for command `read_external_file`: command read_external_file expected a value for key path but the IPC call used a bytes payload',
    });

    // Bytes both ways: 3 MiB up as a raw body, back as a Uint8Array.
    const roundTrip = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const b = window.__MIVO_BRIDGE__;
      const data = new Uint8Array(3 * 1024 * 1024).map((_, i) => (i * 7) & 255);
      const options = JSON.stringify({ baseDir: 'AppLocalData' });
      b.invoke('plugin:fs|write_file', data, { headers: { path: 'bytes.bin', options } })
        .then(() => b.invoke('plugin:fs|read_file', { path: 'bytes.bin', options: { baseDir: 'AppLocalData' } }))
        .then((back) => done({ isBytes: back instanceof Uint8Array, same: back.length === data.length && back.every((x, i) => x === data[i]) }),
              (e) => done({ error: String(e) }));`);
    assert.deepEqual(roundTrip, { isBytes: true, same: true });

    // Page -> native -> page: an emitted event reaches the page's own listener.
    const got = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const b = window.__MIVO_BRIDGE__;
      b.onEvent((event, payload) => done({ event, payload }));
      b.invoke('plugin:event|listen', { event: 'mivo-test:ping', handler: 1 })
        .then(() => b.invoke('plugin:event|emit', { event: 'mivo-test:ping', payload: { n: 7, text: '你好' } }));`);
    assert.deepEqual(got, { event: 'mivo-test:ping', payload: { n: 7, text: '你好' } });

    // A frame of another (opaque) origin gets no bridge and no answer.
    await app.script(`const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = '<p>frame</p>'; f.id = 'other';
      document.body.append(f); return null;`);
    await new Promise((ok) => setTimeout(ok, 300));
    await app.switchToFrame(await app.script(`return document.getElementById('other')`));
    const inFrame = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const out = { bridge: typeof window.__MIVO_BRIDGE__, deliver: typeof window.__mivoDeliver };
      try { out.parent = typeof window.parent.__MIVO_BRIDGE__; } catch (e) { out.parent = 'blocked'; }
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mivo;
      const guess = h ? h.postMessage(JSON.stringify({ key: 'guess', cmd: 'get_api_key', args: {} })).then((v) => (typeof v === 'string' ? 'answered' : 'no answer'), () => 'no answer') : Promise.resolve('no handler');
      const fetched = fetch('mivo://app/__bridge/invoke', { method: 'POST', body: 'x', headers: { 'X-Mivo-Command': 'get_api_key' } })
        .then((r) => 'status ' + r.status, () => 'refused');
      Promise.all([Promise.race([guess, new Promise((ok) => setTimeout(() => ok('no answer'), 1000))]), fetched])
        .then(([message, request]) => done({ ...out, message, request }));`);
    assert.equal(inFrame.bridge, 'undefined');
    assert.equal(inFrame.deliver, 'undefined');
    assert.equal(inFrame.parent, 'blocked');
    assert.equal(inFrame.message, 'no answer');
    assert.notEqual(inFrame.request, 'status 200');
    await app.switchToParent();
  } finally {
    assert.equal(await app.close(), 0);
    await profile.remove();
  }
});
