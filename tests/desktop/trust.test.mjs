// A page script (a compromised or injected page) cannot grant itself folders or
// read files the user never chose; the user's flows still work across a restart:
// choose a save folder in the dialog, restart, authorize it, pick a file, read it.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { makeProfile, startDesktop } from './support/desktop.mjs';

test('native trust: page-made grants refused, chosen folders and picked files remembered', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  const home = profile.env.HOME;
  const saveFolder = join(home, 'Mivo Projects');
  const media = join(home, 'clip.bin');
  await mkdir(join(home, '.ssh'), { recursive: true });
  await writeFile(join(home, '.ssh', 'id_rsa'), 'secret');
  await writeFile(join(home, '.bashrc'), 'rc');
  await mkdir(saveFolder, { recursive: true });
  await writeFile(media, Buffer.from([9, 8, 7]));
  const dialogs = join(profile.dir, 'dialogs.json');
  const forbidden = (path) => ({ ok: false, type: 'string', error: `forbidden path: ${path}` });
  try {
    await writeFile(dialogs, JSON.stringify([saveFolder, media]));
    let app = await startDesktop({ profile, env: { MIVO_TEST_DIALOG_SCRIPT: dialogs } });
    for (const dir of ['/etc', '/proc', home, join(home, '.config'), saveFolder]) {
      assert.deepEqual(await app.invoke('authorize_path', { path: dir }), forbidden(dir));
      assert.deepEqual(await app.invoke('verify_writable_directory', { path: dir }), forbidden(dir));
    }
    assert.deepEqual(await readdir(saveFolder), [], 'no probe ran');
    for (const file of [join(home, '.ssh', 'id_rsa'), '/etc/shadow', '/proc/self/environ', media]) {
      assert.deepEqual(await app.invoke('read_external_file', { path: file }), forbidden(file));
    }
    // Hidden files are not served to the page through the asset: scope or the media server.
    const hidden = await app.asyncScript(`const done = arguments[arguments.length - 1];
      fetch(window.__MIVO_MEDIA_BASE__ + encodeURIComponent(arguments[0])).then((r) => done(r.status), () => done('refused'));`,
    [join(home, '.bashrc')]);
    assert.notEqual(hidden, 200);
    // The user chooses the save folder and a file in native dialogs.
    assert.deepEqual(await app.invoke('plugin:dialog|open', { options: { directory: true } }), { ok: true, value: saveFolder });
    assert.deepEqual(await app.invoke('verify_writable_directory', { path: saveFolder }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:dialog|open', { options: {} }), { ok: true, value: media });
    assert.equal(await app.close(), 0);

    // After a restart the page authorizes the remembered folder and reads the remembered file.
    app = await startDesktop({ profile });
    assert.deepEqual(await app.invoke('authorize_path', { path: saveFolder }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('authorize_path', { path: join(saveFolder, 'project-1') }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('read_external_file', { path: media }), { ok: true, value: { bytes: [9, 8, 7] } });
    assert.deepEqual(await app.invoke('authorize_path', { path: home }), forbidden(home));
    // The choices file is not the page's to read or write.
    const store = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', '.mivo-user-choices.json');
    const read = await app.invoke('plugin:fs|read_text_file', { path: store });
    assert.equal(read.ok, false);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});
