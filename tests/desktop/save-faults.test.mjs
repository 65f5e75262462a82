// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// A save that fails on a read-only folder, then project.json touched or written again with its
// own bytes (a sync or backup tool), then a restart: the edits are back and the next save holds
// them with no outside copy. A project the app has only read and another program changes
// meanwhile is kept beside it at the next save, with a toast. A failed save or a kill, then
// another program's change, then a start: both versions are kept, with a toast naming the
// copy. A project folder renamed while open and a folder in place of project.json are told as
// such, and nothing is saved as if it were.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { makeProfile, until } from './support/desktop.mjs';
import { gridProject, openProject, openWithToasts, projectFile, ringsSeen, seedProject, storyboardProject, toastsSeen } from './support/pacedProject.mjs';
import { appFolder, profileInSpace } from './support/mountSpace.mjs';
import { assertKeptAfterRestart, failedSaveThenKill, keyOnDisk, outsideCopies, ringTitle, sameBytes, touch, typedOnDisk } from './support/saveFaults.mjs';
import { killedAtFirstWrite } from './support/timedKills.mjs';
import { editTyping, keeps, shownText, typeKey } from './support/typedKeys.mjs';

// A read-only folder makes the save fail (root ignores file modes: a read-only mount, in a mount
// namespace of the test's own so that none outlives it).
for (const [what, after] of [['touched', touch], ['written again with the same bytes', sameBytes]]) {
  test(`a failed save, then project.json ${what}: the edits come back`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const { profile, space } = await profileInSpace();
    const workspace = appFolder(profile, 'workspace');
    try {
      space.tmpfs(workspace, '64m');
      seedProject(profile, gridProject(20));
      const app = await openProject(profile);
      const x = await keyOnDisk(app, profile, 'x', '');
      const text = await failedSaveThenKill(app, profile, x, workspace, space);
      assert.equal(typedOnDisk(profile), x);
      after(projectFile(profile));
      await assertKeptAfterRestart(profile, text, text, `a failed save, then ${what}`);
    } finally {
      await profile.remove();
    }
  });
}

test('a project the app has only read, changed by another program, is kept beside it at the next save', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    seedProject(profile, gridProject(20));
    const app = await openWithToasts(profile);
    const theirs = JSON.parse(readFileSync(projectFile(profile), 'utf8'));
    theirs.nodes.find((n) => n.id === 'n0').content = '另一个程序写的';
    const theirsText = JSON.stringify(theirs, null, 1);
    writeFileSync(projectFile(profile), theirsText);
    await editTyping(app);
    const mine = (await typeKey(app, 'm', '')).text;
    await until(() => typedOnDisk(profile) === mine, 'the save of the key', 60000);
    const copies = outsideCopies(profile);
    assert.equal(copies.length, 1, `one outside copy: ${readdirSync(dirname(projectFile(profile)))}`);
    assert.equal(readFileSync(join(dirname(projectFile(profile)), copies[0]), 'utf8'), theirsText, 'the outside version byte for byte');
    await until(async () => (await toastsSeen(app)).some((t) => t.includes(copies[0])), 'a toast naming the kept copy', 10000);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

const folderInPlace = '项目文件保存失败：项目文件的位置被一个同名文件夹占用，应用无法写入项目文件。请移走或重命名这个文件夹后再保存，最近的修改暂存在恢复副本中。';
const folderGone = '项目文件保存失败：项目文件夹已被移动、重命名或删除，应用不会在原来的位置重新创建它。请把文件夹移回原处后再保存，最近的修改暂存在恢复副本中。';
const recoveredBesideOutside = (name) => `已恢复上次未保存的修改。项目文件在此期间被其他程序修改过，那个版本已另存为项目文件夹中的「${name}」。`;
/** Files beside project.json other than its backup: the versions kept as copies. */
const keptCopies = (profile) => readdirSync(dirname(projectFile(profile))).filter((n) => /^project\.json\..+\.json$/.test(n));

/** Another program's version of project.json: node n0 rewritten, laid out as it lays files out. */
function writeTheirs(profile) {
  const theirs = JSON.parse(readFileSync(projectFile(profile), 'utf8'));
  theirs.nodes.find((n) => n.id === 'n0').content = '另一个程序写的';
  const text = JSON.stringify(theirs, null, 1);
  writeFileSync(projectFile(profile), text);
  return text;
}

// Edits kept only in the recovery copy (web storage for the small project, the recovery journal
// for the storyboard), then another program writes project.json before the next start.
for (const [what, make, fault] of [
  ['20-node project, a failed save', () => gridProject(20), 'failed'],
  ['200-board storyboard, a kill at the first write', () => storyboardProject(200, 59_000), 'kill'],
]) {
  test(`${what}, then another program changes project.json: the start keeps both versions and names the copy`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const { profile, space } = await profileInSpace();
    const workspace = appFolder(profile, 'workspace');
    try {
      space.tmpfs(workspace, '64m');
      seedProject(profile, make());
      const app = await openProject(profile);
      const x = await keyOnDisk(app, profile, 'x', '');
      let due;
      let sent;
      if (fault === 'failed') due = sent = await failedSaveThenKill(app, profile, x, workspace, space);
      else ({ due, sent } = await killedAtFirstWrite(app, x));
      assert.equal(typedOnDisk(profile), x);
      const theirsText = writeTheirs(profile);

      const again = await openWithToasts(profile);
      try {
        // The edits come back on screen; the outside version is kept beside project.json.
        const back = await shownText(again);
        assert.ok(keeps(back, due) && keeps(sent, back), `after the start "${back}", the edits kept were "${due}"; project.json "${typedOnDisk(profile)}", beside it ${keptCopies(profile)}`);
        await keyOnDisk(again, profile, 'z', back, 'the next save');
        const copies = keptCopies(profile);
        assert.equal(copies.length, 1, `one version kept beside project.json: ${readdirSync(dirname(projectFile(profile)))}`);
        assert.equal(readFileSync(join(dirname(projectFile(profile)), copies[0]), 'utf8'), theirsText, 'the outside version byte for byte');
        const n0 = JSON.parse(readFileSync(projectFile(profile), 'utf8')).nodes.find((n) => n.id === 'n0').content;
        assert.equal(n0, '第 1 段', 'project.json holds the version the edits were made on, not the outside change under them');
        const told = recoveredBesideOutside(copies[0]);
        await until(async () => (await toastsSeen(again)).includes(told), `the toast "${told}"`, 10000);
        assert.equal(await again.close(), 0);
      } finally {
        await again.close().catch(() => undefined);
      }
    } finally {
      await profile.remove();
    }
  });
}

test('a project folder renamed while open: the app says so and never makes a half project under the old name', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    seedProject(profile, gridProject(20));
    const app = await openWithToasts(profile);
    const x = await keyOnDisk(app, profile, 'x', '');
    const folder = dirname(projectFile(profile));
    renameSync(folder, `${folder} 副本`);
    await typeKey(app, 'a', x);
    await until(async () => existsSync(folder) || (await toastsSeen(app)).includes(folderGone), 'the save after the rename, told or done', 60000);
    assert.ok(!existsSync(folder), `the old folder made again, holding ${existsSync(folder) ? readdirSync(folder) : ''}; toasts ${JSON.stringify(await toastsSeen(app))}`);
    assert.equal(await ringTitle(app), folderGone);
    // Nothing can be saved: the window would wait in its exit dialog.
    process.kill(app.pid(), 'SIGKILL');
    await app.close();
  } finally {
    await profile.remove();
  }
});

test('a folder in place of project.json: a toast says so, and the status never reads saved', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    seedProject(profile, gridProject(20));
    // The project still reads from its backup.
    renameSync(projectFile(profile), `${projectFile(profile)}.bak`);
    mkdirSync(projectFile(profile));
    const app = await openProject(profile, { watch: true, settled: /./ });
    await editTyping(app);
    await typeKey(app, 'x', '');
    const toast = await until(async () => (await toastsSeen(app)).at(-1), 'a toast about the save', 60000);
    const rings = await ringsSeen(app);
    assert.ok(toast === folderInPlace && !rings.some((r) => /^已保存/.test(r)), `the toast "${toast}"; the ring read ${JSON.stringify(rings)}`);
    process.kill(app.pid(), 'SIGKILL');
    await app.close();
  } finally {
    await profile.remove();
  }
});
