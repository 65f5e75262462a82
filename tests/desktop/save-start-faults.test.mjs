// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// What a start or a save finds in a project folder that no save can write, in the real binary
// with real X keys: the folder renamed while open or removed while the app was closed (never made
// again; the start says so, and the edits wait in the recovery copy until the folder is back or
// another save folder is chosen), a folder at project.json.bak (a save fails and project.json stays
// as it was), a named pipe in place of project.json, a link to a file outside the app's folders.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { makeProfile, startDesktop, until } from './support/desktop.mjs';
import { openSavePanel } from './support/canvasMedia.mjs';
import { gridProject, openProject, openWithToasts, projectFile, projectId, seedProject, toastsSeen, watchScript } from './support/pacedProject.mjs';
import { keyOnDisk, recoveryCopyHolds, ringTitle, typedOnDisk } from './support/saveFaults.mjs';
import { editTyping, shownText, typeKey } from './support/typedKeys.mjs';

const sentences = {
  gone: '项目文件保存失败：项目文件夹已被移动、重命名或删除，应用不会在原来的位置重新创建它。请把文件夹移回原处后再保存，最近的修改暂存在恢复副本中。',
  backupFolder: '项目文件保存失败：项目文件备份的位置被一个同名文件夹占用，应用无法先保存备份，项目文件保持原样。请移走或重命名这个文件夹后再保存，最近的修改暂存在恢复副本中。',
  special: '项目文件保存失败：项目文件的位置被一个特殊文件（如命名管道或设备）占用，它不是普通文件，应用不会读取或写入它。请移走它后再保存，最近的修改暂存在恢复副本中。',
  unopened: '项目文件夹已被移动、重命名或删除，这个项目无法打开，画布上的修改不会保存。请把文件夹移回原处后重新启动应用。',
  link: '项目文件保存失败：项目文件是一个链接，应用不会改写链接和它指向的文件。请把它换成普通文件后再保存，最近的修改暂存在恢复副本中。',
};
const told = (app, sentence) => until(async () => (await toastsSeen(app)).includes(sentence), `the toast "${sentence}"`, 30000);

/** A start that tells `sentence` (toast and ring) about the project it shows with `text`. */
async function startTelling(profile, sentence, text, env = {}) {
  const app = await openProject(profile, { watch: true, settled: /./, env });
  await told(app, sentence);
  await until(async () => (await ringTitle(app)) === sentence, 'the ring saying so', 30000);
  assert.equal(await shownText(app), text, 'the text shown at the start');
  return app;
}

/** A key typed into the field that shows `before` (put into edit mode first when `edit`) reaches the recovery copy while its save fails; answers the text. */
async function keptOnlyInRecovery(app, profile, ch, before, edit = false) {
  if (edit) await editTyping(app);
  const text = (await typeKey(app, ch, before)).text;
  await until(() => recoveryCopyHolds(app, profile, text), `the recovery copy holds "${text}"`, 30000);
  // The ring says the save failed (while saving it says so too: no file may be looked at before).
  await until(async () => /保存失败|无法打开/.test(await ringTitle(app)), 'the save failed', 30000);
  return text;
}

test('a project folder renamed while open, then a kill and a start: the start says so, nothing is made under the old name, and the edits reach the folder once it is back', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    seedProject(profile, gridProject(20));
    let app = await openWithToasts(profile);
    const x = await keyOnDisk(app, profile, 'x', '');
    const folder = dirname(projectFile(profile));
    renameSync(folder, `${folder} 副本`);
    const xa = await keptOnlyInRecovery(app, profile, 'a', x);
    await told(app, sentences.gone);
    // The exit dialog would wait for a save that cannot happen.
    process.kill(app.pid(), 'SIGKILL');
    await app.close();
    app = await startTelling(profile, sentences.gone, xa);
    const xab = await keptOnlyInRecovery(app, profile, 'b', xa, true);
    assert.ok(!existsSync(folder), `the folder made again under the old name, holding ${existsSync(folder) ? readdirSync(folder) : ''}`);
    renameSync(`${folder} 副本`, folder);
    const xabc = (await typeKey(app, 'c', xab)).text;
    await until(() => typedOnDisk(profile) === xabc, `project.json holds "${xabc}" once the folder is back`, 60000);
    assert.ok(existsSync(join(folder, 'project.json.bak')), 'the folder back with its backup');
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

test('a project folder removed while the app was closed: the start says so, the folder is not made again, and the edits go to the save folder chosen next', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    seedProject(profile, gridProject(20));
    let app = await openProject(profile);
    const x = await keyOnDisk(app, profile, 'x', '');
    assert.equal(await app.close(), 0);
    const folder = dirname(projectFile(profile));
    rmSync(folder, { recursive: true });
    // The folder dialog answers with another folder.
    const elsewhere = join(profile.dir, 'elsewhere');
    mkdirSync(elsewhere);
    const dialogs = join(profile.dir, 'dialogs.json');
    writeFileSync(dialogs, JSON.stringify([elsewhere]));
    app = await startTelling(profile, sentences.gone, x, { MIVO_TEST_DIALOG_SCRIPT: dialogs });
    const xa = await keptOnlyInRecovery(app, profile, 'a', x, true);
    assert.ok(!existsSync(folder), 'the removed folder made again');
    await openSavePanel(app);
    await app.script(`[...document.querySelectorAll('[data-testid="product-menu-save-folder"] button')].find((b) => b.textContent.trim() === '选择目录').click(); return null`);
    await told(app, '保存路径已更新');
    // The next save (as on leaving the page) goes to the chosen folder.
    await app.script(`window.dispatchEvent(new Event('mivo:save-current-project-now')); return null`);
    const saved = join(elsewhere, projectId, 'project.json');
    const typedThere = () => {
      try {
        return JSON.parse(readFileSync(saved, 'utf8')).nodes.find((n) => n.id === 'typing').content;
      } catch {
        return null;
      }
    };
    await until(() => typedThere() === xa, `the chosen folder's project.json holds "${xa}"`, 60000);
    assert.ok(!existsSync(folder), 'the removed folder made again');
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

test('1,500 text nodes whose folder was renamed while the app was closed: the start says the project cannot be opened, no save writes the empty canvas, and once the folder is back the next start shows it', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    // So large a project keeps no whole copy beside its file: the folder holds the only one.
    seedProject(profile, gridProject(1500));
    let app = await openProject(profile);
    const x = await keyOnDisk(app, profile, 'x', '');
    assert.equal(await app.close(), 0);
    const folder = dirname(projectFile(profile));
    renameSync(folder, `${folder} 副本`);
    app = await startDesktop({ profile });
    await app.script(watchScript);
    await until(() => app.script(`return !!document.querySelector('[data-testid="canvas-stage"][data-hydrated="true"]')`), 'the workspace', 120000);
    await told(app, sentences.unopened);
    const saveNow = () => app.script(`window.dispatchEvent(new Event('mivo:save-current-project-now')); return null`);
    await saveNow();
    await until(async () => (await ringTitle(app)) === sentences.unopened, 'the ring saying so', 30000);
    assert.ok(!existsSync(folder), 'the folder made again under the old name');
    renameSync(`${folder} 副本`, folder);
    const before = readFileSync(projectFile(profile));
    await saveNow();
    await until(async () => (await ringTitle(app)) === sentences.unopened, 'the ring still saying so', 30000);
    assert.deepEqual(readFileSync(projectFile(profile)), before, 'project.json as it was');
    process.kill(app.pid(), 'SIGKILL');
    await app.close();
    app = await openProject(profile);
    assert.equal(await shownText(app), x, 'the project back whole');
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

test('a folder at project.json.bak: the save fails and project.json stays as it was; once it is gone the next save goes through', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    seedProject(profile, gridProject(20));
    const app = await openWithToasts(profile);
    const x = await keyOnDisk(app, profile, 'x', '');
    const before = readFileSync(projectFile(profile));
    const backup = `${projectFile(profile)}.bak`;
    rmSync(backup, { force: true });
    mkdirSync(join(backup, 'inside'), { recursive: true });
    const xa = await keptOnlyInRecovery(app, profile, 'a', x);
    assert.equal(typedOnDisk(profile), x, 'project.json as it was');
    assert.deepEqual(readFileSync(projectFile(profile)), before, 'project.json as it was');
    await told(app, sentences.backupFolder);
    rmSync(backup, { recursive: true });
    const xab = (await typeKey(app, 'b', xa)).text;
    await until(() => typedOnDisk(profile) === xab, `project.json holds "${xab}"`, 60000);
    assert.equal(JSON.parse(readFileSync(backup, 'utf8')).nodes.find((n) => n.id === 'typing').content, x, 'the backup holds the version before');
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

for (const [what, block, sentence] of [
  ['a named pipe', (file) => {
    execFileSync('mkfifo', [file]);
    return () => assert.ok(lstatSync(file).isFIFO(), 'the named pipe left as it is');
  }, sentences.special],
  ['a link to a file outside the app\'s folders', (file, profile) => {
    const outside = join(profile.dir, 'outside.json');
    const text = JSON.stringify(gridProject(20));
    writeFileSync(outside, text);
    symlinkSync(outside, file);
    return () => assert.ok(lstatSync(file).isSymbolicLink() && readFileSync(outside, 'utf8') === text, 'the link and its file left as they are');
  }, sentences.link],
]) {
  test(`${what} in place of project.json: the start shows the backup and says so at once, and no save writes there`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    try {
      const project = gridProject(20);
      project.nodes.find((n) => n.id === 'typing').content = '备份里的文字';
      seedProject(profile, project);
      renameSync(projectFile(profile), `${projectFile(profile)}.bak`);
      const unchanged = block(projectFile(profile), profile);
      const app = await startTelling(profile, sentence, '备份里的文字');
      await keptOnlyInRecovery(app, profile, 'x', '备份里的文字', true);
      assert.equal(await ringTitle(app), sentence);
      unchanged();
      process.kill(app.pid(), 'SIGKILL');
      await app.close();
    } finally {
      await profile.remove();
    }
  });
}
