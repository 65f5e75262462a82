// Malformed messages from the page of the real binary: every one is answered
// with an error (or, for a dialog, cancelled), and the app keeps running.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { makeProfile, startDesktop } from './support/desktop.mjs';

const HUGE = 1e308;
const BEYOND_I64 = 2 ** 70;

// [command, args, expected]: 'error' = a string error, 'cancelled' = null.
const CASES = [
  ['plugin:event|listen', { event: 'mivo-test:x', handler: 'abc' }, 'error'],
  ['plugin:event|listen', { event: 'mivo-test:x', handler: {} }, 'error'],
  ['plugin:event|listen', { event: 'mivo-test:x', handler: [1] }, 'error'],
  ['plugin:event|listen', { event: 'mivo-test:x', handler: HUGE }, 'error'],
  ['plugin:event|listen', { event: 'mivo-test:x', handler: BEYOND_I64 }, 'error'],
  ['plugin:event|listen', { event: 5, handler: 1 }, 'error'],
  ['plugin:event|listen', { event: 'mivo-test:x' }, 'error'],
  ['plugin:event|unlisten', { event: 'mivo-test:x', eventId: 'x' }, 'error'],
  ['plugin:event|unlisten', { event: ['mivo-test:x'], eventId: 1 }, 'error'],
  ['plugin:event|emit', [1, 2, 3], 'error'],
  ['plugin:event|emit', { event: null }, 'error'],
  ['plugin:dialog|open', { options: { filters: [{ name: 5, extensions: 'mp4' }, 'x', { name: 'a', extensions: [1, null, 'png'] }] } }, 'cancelled'],
  ['plugin:dialog|open', { options: { filters: { name: 'x' }, title: 7, defaultPath: [] } }, 'cancelled'],
  ['plugin:dialog|open', { options: 'text' }, 'cancelled'],
  ['plugin:dialog|save', { options: { filters: [[]], defaultPath: 42 } }, 'cancelled'],
  ['plugin:fs|read_file', { path: 5 }, 'error'],
  ['plugin:fs|read_file', { path: ['a'], options: 7 }, 'error'],
  ['plugin:fs|read_file', { path: 'a.txt', options: { baseDir: 'NoSuchDir' } }, 'error'],
  ['plugin:fs|read_text_file', { path: 'a.txt', options: { baseDir: HUGE } }, 'error'],
  ['plugin:fs|mkdir', { path: {}, options: { recursive: 'yes' } }, 'error'],
  ['plugin:http|fetch', { clientConfig: 'garbage' }, 'error'],
  ['plugin:http|fetch', { clientConfig: { url: 5 } }, 'error'],
  ['plugin:http|fetch', { clientConfig: { url: 'ftp://x/', headers: 'h', connectTimeout: HUGE, maxRedirections: -1, method: 3 } }, 'error'],
  ['plugin:http|fetch_read_body', { rid: 'x' }, 'error'],
  ['plugin:http|fetch_cancel', { rid: BEYOND_I64 }, 'any'],
  ['write_project_file_atomic', { path: {}, content: [] }, 'error'],
  ['trim_video', { projectDir: '/p', inputPath: 'a', outputPath: 'b', startSeconds: -HUGE, endSeconds: HUGE }, 'error'],
  ['set_model_api_key', { modelId: ['m'], value: { v: 1 } }, 'error'],
  ['get_model_api_key', [], 'error'],
  ['read_external_file', null, 'error'],
];

test('malformed page messages are answered and the app stays up', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  const script = join(profile.dir, 'dialogs.json');
  await writeFile(script, JSON.stringify(Array(10).fill(null)));
  const app = await startDesktop({ profile, env: { MIVO_TEST_DIALOG_SCRIPT: script } });
  try {
    for (const [cmd, args, expected] of CASES) {
      const r = await app.invoke(cmd, args);
      const where = `${cmd} ${JSON.stringify(args)} -> ${JSON.stringify(r)}`;
      if (expected === 'error') assert.ok(!r.ok && r.type === 'string' && r.error.length > 0, where);
      if (expected === 'cancelled') assert.deepEqual(r, { ok: true, value: null }, where);
      if (expected === 'any') assert.ok(r.ok || r.type === 'string', where);
    }
    // Texts that are no message at all are dropped; the bridge still answers afterwards.
    await app.asyncScript(`const done = arguments[arguments.length - 1];
      const h = window.webkit.messageHandlers.mivo;
      for (const m of [5, '{', '[]', JSON.stringify({ key: 1, cmd: 2 }), JSON.stringify({ cmd: 'get_api_key' })]) {
        try { h.postMessage(m).catch(() => {}); } catch (e) { /* refused by the page side */ }
      }
      setTimeout(done, 300);`);
    const after = await app.invoke('plugin:path|resolve_directory', { directory: 16 });
    assert.equal(typeof after.ok, 'boolean');
    const key = await app.invoke('get_api_key', {});
    assert.equal(key.ok, true, JSON.stringify(key));
  } finally {
    assert.equal(await app.close(), 0);
    await profile.remove();
  }
});
