// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// A signal to end the app right after an edit (a logout's or kill's SIGTERM, Ctrl+C's SIGINT, a
// closed terminal's SIGHUP): the app saves as its own close does and exits 0 with the edit in
// project.json; a page that cannot answer holds the end only for the shell's bounded wait, and
// one whose process the signal ended too holds it not at all.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, watch } from 'node:fs';
import { basename, dirname } from 'node:path';
import { makeProfile } from './support/desktop.mjs';
import { gridProject, openProject, recoveryFileHolds, seedProject, storyboardProject } from './support/pacedProject.mjs';
import { typedOnDisk } from './support/saveFaults.mjs';
import { editTyping, typeKey } from './support/typedKeys.mjs';

/** The app's exit status, as soon as the file the driver's wrapper writes holds it (an inotify watch, no poll). */
function exitStatus(app) {
  return new Promise((resolve) => {
    const read = () => {
      try {
        const text = readFileSync(app.exitFile, 'utf8');
        if (/^\d+\n$/.test(text)) return Number(text);
      } catch {
        /* not written yet */
      }
      return null;
    };
    const watcher = watch(dirname(app.exitFile), (_event, name) => {
      if (name !== basename(app.exitFile)) return;
      const status = read();
      if (status !== null) {
        watcher.close();
        resolve(status);
      }
    });
    const status = read();
    if (status !== null) {
      watcher.close();
      resolve(status);
    }
  });
}

/** The ids of the app's page processes (its WebKit web processes). */
function webProcesses(appPid) {
  return readdirSync('/proc').filter((n) => /^\d+$/.test(n)).filter((n) => {
    try {
      const stat = readFileSync(`/proc/${n}/stat`, 'utf8');
      return stat.includes('(WebKitWebProces') && Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === appPid;
    } catch {
      return false;
    }
  }).map(Number);
}

/** Opens `project` in a fresh profile for `steps(app, profile)`; the profile goes afterwards. */
async function inProject(project, steps, options) {
  const profile = await makeProfile();
  try {
    seedProject(profile, project);
    await steps(await openProject(profile, options), profile);
  } finally {
    await profile.remove();
  }
}

/** Sends `signal` to each of `pids`; answers the app's exit status and what it said meanwhile. */
async function endWith(app, signal, pids) {
  const from = app.log().length;
  const exited = exitStatus(app);
  for (const p of pids) process.kill(p, signal);
  const status = await exited;
  return { status, said: app.log().slice(from) };
}

// The storyboard is too large for web storage: its recovery copy is a file the test can read.
const cases = [
  ['SIGTERM', 'a 200-board storyboard', () => storyboardProject(200, 59_000), true],
  ['SIGINT', 'a small project', () => gridProject(20), false],
  ['SIGHUP', 'a small project', () => gridProject(20), false],
];
for (const [signal, what, project, copyInFile] of cases) {
  test(`${signal} right after an edit of ${what}: the app saves it into project.json and exits 0`, { timeout: E2E_TIMEOUT_MS }, () =>
    inProject(project(), async (app, profile) => {
      await editTyping(app);
      const { text } = await typeKey(app, 'x', '');
      const { status, said } = await endWith(app, signal, [app.pid()]);
      assert.equal(status, 0, `the exit status; the app said: ${said}`);
      assert.equal(typedOnDisk(profile), text);
      // The recovery copy as a close leaves it: its journal cut to the line naming that file.
      if (copyInFile) assert.ok(recoveryFileHolds(profile, text), 'the recovery copy holds the edit');
      // The page closed the window after its save, not the shell's wait.
      assert.match(said, new RegExp(`mivo: the window closed \\d+ ms after ${signal}`));
      assert.doesNotMatch(said, /did not close the window/);
    }));
}

test('a SIGTERM that reaches the page\'s processes too ends the app at once, not after the shell\'s wait', { timeout: E2E_TIMEOUT_MS }, () =>
  inProject(gridProject(20), async (app) => {
    // As a session's stop or Ctrl+C to the whole process group sends it: to every process at once.
    const { status, said } = await endWith(app, 'SIGTERM', [app.pid(), ...webProcesses(app.pid())]);
    assert.equal(status, 0, `the exit status; the app said: ${said}`);
    assert.doesNotMatch(said, /did not close the window/);
  }));

// The wait runs on the test's clock: 30 s scaled to 3 s.
test('a page that cannot answer holds SIGTERM only for the shell\'s wait, which the log names', { timeout: E2E_TIMEOUT_MS }, () =>
  inProject(gridProject(20), async (app) => {
    const stopped = webProcesses(app.pid());
    assert.ok(stopped.length > 0, 'the page\'s web process');
    try {
      for (const p of stopped) process.kill(p, 'SIGSTOP');
      const { status, said } = await endWith(app, 'SIGTERM', [app.pid()]);
      assert.equal(status, 0, `the exit status; the app said: ${said}`);
      assert.match(said, /mivo: the page did not close the window within 3 s of SIGTERM; closing it without waiting for its save/);
    } finally {
      for (const p of stopped) {
        try {
          process.kill(p, 'SIGKILL');
        } catch {
          /* ended with the app */
        }
      }
    }
  }, { env: { MIVO_TEST_TIME_SCALE: '0.1' } }));
