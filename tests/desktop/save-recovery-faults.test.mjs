// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Faults of the recovery copy of a 200-board storyboard (a journal in the data folder's
// recovery/), in the real binary with real X keys: that folder on a small disk that fills while
// the project folder has room, and the app's wall clock moved back two hours between two
// sessions (libfaketime). After a close or a kill the start shows every key the app kept, never
// writes older text over project.json, and the next save keeps them.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { closeSync, openSync, readFileSync, rmSync, watch, writeSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './support/desktop.mjs';
import { dataDir, openProject, openWithToasts, recoveryFiles, seedProject, storyboardProject, toastsSeen } from './support/pacedProject.mjs';
import { appFolder, profileInSpace, runAppIn } from './support/mountSpace.mjs';
import { assertKeptAfterRestart, brief, failedSaveThenKill, keyOnDisk, typedOnDisk } from './support/saveFaults.mjs';
import { killedAtFirstWrite } from './support/timedKills.mjs';
import { editTyping, keeps, typeKey } from './support/typedKeys.mjs';

const recoveryRefused = /^恢复副本无法写入/;

/** The typed node's texts in the recovery journals' lines that read whole. */
function journalTexts(profile) {
  return recoveryFiles(profile).filter((f) => f.endsWith('.journal')).flatMap((file) =>
    readFileSync(file, 'utf8').split('\n').flatMap((line) => {
      try {
        const content = JSON.parse(line).nodes?.typing?.content;
        return typeof content === 'string' ? [content] : [];
      } catch {
        return [];
      }
    }));
}

/**
 * Fills the recovery disk (a filler file written until it has no room) as soon as a journal
 * line holds `due`, before project.json takes it (a large file waits for a pause in the edits),
 * or once project.json took it (a loaded test may look only after the journal was cut to the
 * file's line): the lines after it then fail. Answers whether it filled, and the filler's path.
 */
function fillOnLine(profile, due) {
  const root = join(dataDir(profile), 'recovery');
  const filler = join(root, 'filler');
  let filled = false;
  const watcher = watch(root, { recursive: true }, () => {
    if (filled || !(journalTexts(profile).some((t) => keeps(t, due)) || keeps(typedOnDisk(profile) ?? '', due))) return;
    filled = true;
    const fd = openSync(filler, 'w');
    try {
      for (;;) writeSync(fd, Buffer.alloc(4096));
    } catch (error) {
      if (error.code !== 'ENOSPC') throw error;
    } finally {
      closeSync(fd);
    }
  });
  return { filled: () => filled, filler, stop: () => watcher.close() };
}

/** `storyboardProject(200, …)` whose typed node holds 20,000 Chinese characters: each key's journal line is 60 KB. */
function storyboardWithLongText() {
  const project = storyboardProject(200, 59_000);
  project.nodes.find((n) => n.id === 'typing').content = '春眠不觉晓处处闻啼鸟'.repeat(2000);
  return project;
}

for (const [what, end, freed] of [
  ['a close, then a start on the still full disk', 'close', false],
  ['a kill, then a start once the disk has room', 'kill', true],
]) {
  test(`200-board storyboard, the recovery disk full while project.json is saved: ${what} keeps every key`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const { profile, space } = await profileInSpace();
    try {
      space.tmpfs(appFolder(profile, 'recovery'), '4m');
      const project = storyboardWithLongText();
      seedProject(profile, project);
      const app = await openWithToasts(profile);
      let text = await keyOnDisk(app, profile, 'x', project.nodes.find((n) => n.id === 'typing').content);
      const disk = fillOnLine(profile, `${text}a`);
      try {
        text = (await typeKey(app, 'a', text)).text;
        await until(() => disk.filled(), 'the recovery disk filled once "a" was in the journal', 30000);
        for (const ch of 'bcdefgh') text = (await typeKey(app, ch, text)).text;
        await until(() => typedOnDisk(profile) === text, `project.json holds "${brief(text)}"`, 60000);
      } finally {
        disk.stop();
      }
      await until(async () => (await toastsSeen(app)).some((t) => recoveryRefused.test(t)), 'the toast of the refused recovery copy', 30000);
      if (end === 'close') assert.equal(await app.close(), 0);
      else {
        process.kill(app.pid(), 'SIGKILL');
        assert.equal(await app.close(), 137);
      }
      assert.equal(typedOnDisk(profile), text, 'project.json after the end');
      if (freed) rmSync(disk.filler);
      await assertKeptAfterRestart(profile, text, text, what, { settled: /已保存|恢复副本无法写入/, fileHeld: true });
    } finally {
      await profile.remove();
    }
  });
}

for (const [what, fault] of [['a failed save', 'failed'], ['a kill at the first write', 'kill']]) {
  test(`200-board storyboard, the clock moved back two hours between sessions, then ${what}: every kept key comes back`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const { profile, space } = await profileInSpace();
    // The project folder on a disk of its own, which a failed save finds read-only.
    const workspace = appFolder(profile, 'workspace');
    try {
      space.tmpfs(workspace, '64m');
      seedProject(profile, storyboardProject(200, 59_000));
      let app = await openProject(profile);
      const x = await keyOnDisk(app, profile, 'x', '');
      assert.equal(await app.close(), 0);

      runAppIn(profile, { space, clock: '-2h' });
      app = await openProject(profile);
      const behind = Date.now() - (await app.script('return Date.now()'));
      assert.ok(Math.abs(behind - 2 * 3600_000) < 600_000, `the page's clock is ${behind} ms behind, not two hours`);
      await editTyping(app);
      let due;
      let sent;
      if (fault === 'failed') due = sent = await failedSaveThenKill(app, profile, x, workspace, space);
      else ({ due, sent } = await killedAtFirstWrite(app, x));
      assert.equal(typedOnDisk(profile), x, 'project.json still holds the first session');
      await assertKeptAfterRestart(profile, due, sent, `the clock moved back, then ${what}`);
    } finally {
      await profile.remove();
    }
  });
}
