// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Faults of the recovery copy of a 200-board storyboard (a journal in the data folder's
// recovery/), in the real binary with real X keys: that folder on a small disk that fills while
// the project folder has room, and the app's wall clock moved back two hours between two
// sessions (a shim of the clock preloaded into the app). After a close or a kill the start
// shows every key the app kept, never writes older text over project.json, and the next save
// keeps them.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { dataDir, openProject, openWithToasts, seedProject, storyboardProject } from './support/pacedProject.mjs';
import { appFolder, profileInSpace, runAppIn } from './support/mountSpace.mjs';
import { assertKeptAfterRestart, failedSaveThenKill, fullDiskThenRestart, keyOnDisk, typedOnDisk, withLongText } from './support/saveFaults.mjs';
import { killedAtFirstWrite } from './support/timedKills.mjs';
import { editTyping } from './support/typedKeys.mjs';

/** `storyboardProject(200, …)` whose typed node holds 20,000 Chinese characters: each key's journal line is 60 KB. */
const storyboardWithLongText = () => withLongText(storyboardProject(200, 59_000));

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
      const start = await keyOnDisk(app, profile, 'x', project.nodes.find((n) => n.id === 'typing').content);
      await fullDiskThenRestart(app, profile, { start, first: 'a', rest: 'bcdefgh', dir: join(dataDir(profile), 'recovery'), end, freed, what });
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
