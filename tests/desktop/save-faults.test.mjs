// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// A save that fails on a read-only folder, then project.json touched or written again with its
// own bytes (a sync or backup tool), then a restart: the edits are back and the next save holds
// them with no outside copy. A project the app has only read and another program changes
// meanwhile is kept beside it at the next save, with a toast.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { makeProfile, until } from './support/desktop.mjs';
import { gridProject, openProject, openWithToasts, projectFile, seedProject, toastsSeen, workspaceDir } from './support/pacedProject.mjs';
import { assertKeptAfterRestart, outsideCopies, readOnlyWhenIdle, sameBytes, touch, typedOnDisk } from './support/saveFaults.mjs';
import { editTyping, typeKey } from './support/typedKeys.mjs';

// A read-only folder makes the save fail (root ignores file modes: a read-only mount).
for (const [what, after] of [['touched', touch], ['written again with the same bytes', sameBytes]]) {
  test(`a failed save, then project.json ${what}: the edits come back`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    const workspace = workspaceDir(profile);
    mkdirSync(workspace, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m,mode=0700', 'tmpfs', workspace]);
    try {
      seedProject(profile, gridProject(20));
      const app = await openProject(profile);
      await editTyping(app);
      const x = (await typeKey(app, 'x', '')).text;
      await until(() => typedOnDisk(profile) === x, 'the first key on disk', 60000);
      await readOnlyWhenIdle(workspace);
      let text = x;
      for (const ch of 'abc') text = (await typeKey(app, ch, text)).text;
      await until(() => app.script(`return /失败/.test(document.querySelector('[data-testid="save-status-ring"]')?.title ?? '')`), 'the failed save on the ring', 60000);
      await until(() => app.script(`return Object.keys(localStorage).some((k) => (localStorage.getItem(k) ?? '').includes(arguments[0]))`, [`"content":"${text}"`]), 'the recovery copy holds the keys', 30000);
      process.kill(app.pid(), 'SIGKILL');
      assert.equal(await app.close(), 137);
      execFileSync('mount', ['-o', 'remount,rw', workspace]);
      assert.equal(typedOnDisk(profile), x);
      after(projectFile(profile));
      await assertKeptAfterRestart(profile, text, text, `a failed save, then ${what}`);
    } finally {
      execFileSync('umount', ['-l', workspace]);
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

