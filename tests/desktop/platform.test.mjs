// Platform services in the real window: file system inside its scopes, a
// scripted dialog pick, local media through asset: and the loopback media server.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { makeProfile, startDesktop } from './support/desktop.mjs';

// A 1x1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

test('platform: file scopes, dialog pick, local media', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  const outside = join(profile.dir, 'outside');
  await mkdir(outside, { recursive: true });
  await writeFile(join(outside, 'picked.txt'), '选中的文件');
  await writeFile(join(outside, 'sibling.txt'), 'not picked');
  const home = profile.env.HOME;
  await mkdir(join(home, 'Pictures'), { recursive: true });
  await writeFile(join(home, 'Pictures', 'dot.png'), PNG);
  const script = join(profile.dir, 'dialogs.json');
  await writeFile(script, JSON.stringify([join(outside, 'picked.txt'), null, null]));
  let clip = null;
  try {
    clip = join(home, 'clip.mp4');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=1:size=160x90:rate=10',
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', clip]);
  } catch {
    clip = null;
  }

  const app = await startDesktop({ profile, env: { MIVO_TEST_DIALOG_SCRIPT: script } });
  try {
    const data = await app.invoke('plugin:path|resolve_directory', { directory: 'AppLocalData' });
    assert.deepEqual(data, { ok: true, value: join(profile.env.XDG_DATA_HOME, 'com.mivo.studio') });

    // Write and read below the app-local folder, by base folder and by absolute path.
    const file = { path: 'scratch/fs-check.json', options: { baseDir: 'AppLocalData' } };
    assert.equal((await app.invoke('plugin:fs|mkdir', { path: 'scratch', options: { baseDir: 'AppLocalData', recursive: true } })).ok, true);
    assert.equal((await app.invoke('plugin:fs|write_text_file', { ...file, data: '{"version":"2.8.1"}' })).ok, true);
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: join(data.value, 'scratch/fs-check.json') }),
      { ok: true, value: '{"version":"2.8.1"}' });
    assert.deepEqual(await app.invoke('plugin:fs|exists', file), { ok: true, value: true });

    // Outside the scopes: refused with the exact text, nothing written.
    const secret = join(home, 'Documents', 'x.txt');
    assert.deepEqual(await app.invoke('plugin:fs|write_text_file', { path: secret, data: 'x' }),
      { ok: false, error: `forbidden path: ${secret}`, type: 'string' });
    const escape = { path: '../../home/Documents/x.txt', options: { baseDir: 'AppLocalData' } };
    assert.equal((await app.invoke('plugin:fs|exists', escape)).ok, false);
    const picked = join(outside, 'picked.txt');
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: picked }),
      { ok: false, error: `forbidden path: ${picked}`, type: 'string' });

    // A (scripted) dialog pick makes the file readable, its sibling stays refused.
    assert.deepEqual(await app.invoke('plugin:dialog|open', { options: { title: '选择文件', multiple: false } }),
      { ok: true, value: picked });
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: picked }), { ok: true, value: '选中的文件' });
    assert.equal((await app.invoke('plugin:fs|read_text_file', { path: join(outside, 'sibling.txt') })).ok, false);
    assert.deepEqual(await app.invoke('plugin:dialog|save', { options: { defaultPath: join(home, 'a.mivo') } }),
      { ok: true, value: null });  // cancelled
    assert.deepEqual(await app.invoke('plugin:dialog|save', { options: { defaultPath: 'b.mivo' } }), { ok: true, value: null });
    const log = (await readFile(`${script}.log`, 'utf8')).trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(log.map((l) => [l.kind, l.options.title ?? null]), [['open', '选择文件'], ['save', null], ['save', null]]);
    // A dialog whose default path names no folder opens in home, then where the last pick was,
    // not in the program's working directory; one that names its folder opens there.
    assert.deepEqual(log.map((l) => l.folder), [home, '', outside]);

    // asset: shows an image under the home folder; a path outside stays blank.
    const shown = await app.asyncScript(`const done = arguments[arguments.length - 1];
      const load = (p) => new Promise((ok) => { const i = new Image(); i.onload = () => ok(i.naturalWidth);
        i.onerror = () => ok(-1); i.src = 'asset://localhost/' + encodeURIComponent(p); });
      Promise.all([load(arguments[0]), load(arguments[1])]).then(done);`,
    [join(home, 'Pictures', 'dot.png'), join(outside, 'sibling.txt')]);
    assert.deepEqual(shown, [1, -1]);

    // The loopback media server: same scope, ranges, and nothing without the token.
    const base = await app.script('return window.__MIVO_MEDIA_BASE__');
    assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/$/);
    const ranged = await fetch(base + encodeURIComponent(join(home, 'Pictures', 'dot.png')), { headers: { Range: 'bytes=0-7' } });
    assert.equal(ranged.status, 206);
    assert.equal(ranged.headers.get('content-type'), 'image/png');
    assert.deepEqual(Buffer.from(await ranged.arrayBuffer()), PNG.subarray(0, 8));
    assert.equal((await fetch(base + encodeURIComponent(join(outside, 'sibling.txt')))).status, 403);
    const wrongToken = base.replace(/[0-9a-f]{64}/, '0'.repeat(64));
    assert.equal((await fetch(wrongToken + encodeURIComponent(join(home, 'Pictures', 'dot.png')))).status, 404);

    // Video plays from it (a custom scheme cannot feed a media element).
    if (clip) {
      const video = await app.asyncScript(`const done = arguments[arguments.length - 1];
        const base = window.__MIVO_MEDIA_BASE__;
        if (!base) return done({ base: null });
        const v = document.createElement('video'); v.muted = true;
        v.onloadedmetadata = () => done({ base: base.startsWith('http://127.0.0.1:'), width: v.videoWidth, duration: v.duration > 0 });
        v.onerror = () => done({ error: v.error && v.error.code });
        setTimeout(() => done({ timeout: true }), 25000);
        v.src = base + encodeURIComponent(arguments[0]); document.body.append(v);
        v.play().catch(() => undefined);`, [clip]);
      assert.deepEqual(video, { base: true, width: 160, duration: true });
    }
  } finally {
    assert.equal(await app.close(), 0);
    await profile.remove();
  }
});
