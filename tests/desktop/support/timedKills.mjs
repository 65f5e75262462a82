// Kills timed by an inotify watch to the steps of a save of a 200-board storyboard (the
// write's temporary, the shell's record beside the file, the old project.json moved over the
// backup, the new content renamed in, the recovery journal replaced once the file holds its
// lines), while real X keys come, then a restart that must bring back every key.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { readdirSync, watch } from 'node:fs';
import { dirname, join } from 'node:path';
import { makeProfile, until } from './desktop.mjs';
import { dataDir, openProject, projectFile, seedProject, storyboardProject } from './pacedProject.mjs';
import { assertKeptAfterRestart, typedOnDisk } from './saveFaults.mjs';
import { editTyping, typeKey, typeUntilKilled } from './typedKeys.mjs';

// The first file event of the save the watch matches ends the app at once.
export const events = {
  temporary: (profile) => [dirname(projectFile(profile)), (_e, name) => /^\.project\.json-write-.*\.tmp$/.test(name ?? '')],
  // The first rename of project.json: the old file moved over the backup (the folder then holds
  // no project.json until the next rename).
  rename: (profile) => [dirname(projectFile(profile)), (e, name) => e === 'rename' && name === 'project.json'],
  backup: (profile) => [dirname(projectFile(profile)), (e, name) => e === 'rename' && name === 'project.json.bak'],
  // The second: the new content renamed in.
  renamedIn: (profile) => {
    let seen = 0;
    return [dirname(projectFile(profile)), (e, name) => e === 'rename' && name === 'project.json' && ++seen === 2];
  },
  record: (profile) => [dirname(projectFile(profile)), (e, name) => e === 'rename' && name === '.project-write.json'],
  // The recovery journal replaced (cut to the line naming the written file, or emptied by a whole copy).
  journal: (profile) => [journalFolder(profile), (e, name) => e === 'rename' && /\.journal$/.test(name ?? '')],
};
/** The folder of the account scope's recovery journals. */
function journalFolder(profile) {
  const root = join(dataDir(profile), 'recovery');
  const scope = readdirSync(root, { withFileTypes: true }).find((e) => e.isDirectory() && e.name !== 'records');
  assert.ok(scope, 'the recovery folder of the account');
  return join(root, scope.name);
}

/** Keys 60–250 ms apart until the watch ends the app; answers every text shown with its time, the kill's time and all keys sent. */
export function typeUntilEvent(app, start, [dir, matches]) {
  const onEvent = (kill) => {
    const watcher = watch(dir, (event, name) => {
      if (matches(event, name)) kill();
    });
    return () => watcher.close();
  };
  return typeUntilKilled(app, start, onEvent, { gapMs: () => 60 + Math.random() * 190, onKey: (ms) => assert.ok(ms < 90_000, 'a save came while typing') });
}

/**
 * Keys ('abc') into the field that shows `start`, and a SIGKILL at the first write of project.json
 * after them (a large file's write waits for the keys to pause); answers the text due back (on
 * screen 500 ms before the kill) and all keys sent.
 */
export async function killedAtFirstWrite(app, start) {
  const pid = app.pid();
  const [dir, matches] = events.temporary(app.profile);
  let killedAt = 0;
  const watcher = watch(dir, (event, name) => {
    if (killedAt || !matches(event, name)) return;
    process.kill(pid, 'SIGKILL');
    killedAt = Date.now();
  });
  const shown = [];
  let sent = start;
  try {
    for (const ch of 'abc') {
      if (killedAt) break;
      sent += ch;
      try {
        shown.push(await typeKey(app, ch, shown.at(-1)?.text ?? start));
      } catch (error) {
        if (!killedAt) throw error;
      }
    }
    await until(() => killedAt > 0, 'the first write of project.json', 60000);
  } finally {
    watcher.close();
  }
  assert.equal(await app.close(), 137);
  return { due: shown.filter((k) => k.at <= killedAt - 500).at(-1)?.text ?? start, sent };
}

export function killCases(kills) {
  for (const [what, event, after] of kills) {
  test(`200-board storyboard: ${what} drops no key`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const profile = await makeProfile();
    try {
      seedProject(profile, storyboardProject(200, 59_000));
      const app = await openProject(profile);
      await editTyping(app);
      // A first save of this run goes through before the one the fault meets.
      const x = (await typeKey(app, 'x', '')).text;
      await until(() => typedOnDisk(profile) === x, 'the first key on disk', 60000);
      const { shown, killedAt, sent } = await typeUntilEvent(app, x, events[event](profile));
      assert.equal(await app.close(), 137);
      const due = shown.filter((s) => s.at <= killedAt - 500).at(-1)?.text ?? x;
      if (after) after(projectFile(profile));
      await assertKeptAfterRestart(profile, due, sent, what);
    } finally {
      await profile.remove();
    }
  });
}
}
