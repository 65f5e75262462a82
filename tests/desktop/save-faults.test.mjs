// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Faults around a save, in the real binary, each followed by a restart: a SIGKILL timed by an
// inotify watch to the write's temporary, to the rename of project.json or to the update of the
// shell's record; a save that fails on a read-only folder; then the file touched or written
// again with its own bytes, as a sync or backup tool does. After the restart every key that
// was on screen 500 ms before the fault is back, the next save holds it and the next key, and
// no outside copy is made of the app's own file. A project the app has only read and another
// program changes meanwhile is kept beside it at the next save, with a toast.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync, utimesSync, watch, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { makeProfile, sleep, until } from './support/desktop.mjs';
import { gridProject, openProject, projectFile, seedProject, storyboardProject, workspaceDir } from './support/pacedProject.mjs';
import { editTyping, keeps, shownText, typeKey } from './support/typedKeys.mjs';

const outsideCopies = (profile) => readdirSync(dirname(projectFile(profile))).filter((n) => n.startsWith('project.json.outside-'));
const typedOnDisk = (profile) => {
  try {
    return JSON.parse(readFileSync(projectFile(profile), 'utf8')).nodes.find((n) => n.id === 'typing').content;
  } catch {
    return null;
  }
};
const touch = (file) => utimesSync(file, new Date(), new Date(Date.now() + 60_000));
// A new file of the same bytes put in place by a rename (what editors and sync tools do).
const sameBytes = (file) => {
  writeFileSync(`${file}.sync`, readFileSync(file));
  renameSync(`${file}.sync`, file);
};

// The first file event of the save the watch matches ends the app at once.
const events = {
  temporary: (profile) => [dirname(projectFile(profile)), (_e, name) => /^\.project\.json-write-.*\.tmp$/.test(name ?? '')],
  rename: (profile) => [dirname(projectFile(profile)), (e, name) => e === 'rename' && name === 'project.json'],
  record: (profile) => [join(profile.env.XDG_DATA_HOME, 'com.mivo.studio'), (e, name) => e === 'rename' && name === '.project-writes.json'],
};

/** Keys 60–250 ms apart until the watch ends the app; answers every text shown with its time, the kill's time and all keys sent. */
async function typeUntilEvent(app, start, [dir, matches]) {
  const pid = app.pid();
  let killedAt = 0;
  const watcher = watch(dir, (event, name) => {
    if (killedAt || !matches(event, name)) return;
    process.kill(pid, 'SIGKILL');
    killedAt = Date.now();
  });
  const shown = [];
  let text = start;
  try {
    const started = Date.now();
    while (!killedAt) {
      assert.ok(Date.now() - started < 90_000, 'a save came while typing');
      const ch = 'abcdefghij'[text.length % 10];
      try {
        const key = await typeKey(app, ch, text);
        shown.push(key);
        text = key.text;
      } catch (error) {
        if (!killedAt) throw error;
        text += ch;
      }
      await sleep(60 + Math.random() * 190);
    }
  } finally {
    watcher.close();
  }
  return { shown, killedAt, sent: text };
}

/** After the restart: the text is back, the next key reaches the file, and no outside copy was made. */
async function assertKeptAfterRestart(profile, due, sent, what) {
  const app = await openProject(profile);
  try {
    const back = await shownText(app);
    assert.ok(keeps(back, due) && keeps(sent, back), `${what}: after the restart "${back}", sent "${sent}", on screen before the fault "${due}"; file "${typedOnDisk(profile)}"`);
    await editTyping(app);
    const next = (await typeKey(app, 'z', back)).text;
    await until(() => typedOnDisk(profile) === next, `${what}: the next save holds "${next}"`, 60000);
    assert.deepEqual(outsideCopies(profile), [], `${what}: no outside copy of the app's own file`);
    assert.equal(await app.close(), 0);
  } catch (error) {
    await app.close().catch(() => undefined);
    throw error;
  }
}

const kills = [
  ['a kill at the write temporary, then a touch', 'temporary', touch],
  ['a kill at the rename of project.json', 'rename', null],
  ['a kill at the rename, then the same bytes written again', 'rename', sameBytes],
  ['a kill at the record update', 'record', null],
];
for (const [what, event, after] of kills) {
  test(`200-board storyboard: ${what} drops no key`, async () => {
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

// A read-only folder makes the save fail (root ignores file modes: a read-only mount).
for (const [what, after] of [['touched', touch], ['written again with the same bytes', sameBytes]]) {
  test(`a failed save, then project.json ${what}: the edits come back`, async () => {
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
      execFileSync('mount', ['-o', 'remount,ro', workspace]);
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

test('a project the app has only read, changed by another program, is kept beside it at the next save', async () => {
  const profile = await makeProfile();
  try {
    seedProject(profile, gridProject(20));
    const app = await openProject(profile);
    await app.script(`window.__toasts = [];
      new MutationObserver(() => {
        const text = document.querySelector('[data-testid="toast"]')?.textContent;
        if (text && !window.__toasts.includes(text)) window.__toasts.push(text);
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
      return null;`);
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
    await until(async () => (await app.script('return window.__toasts')).some((t) => t.includes(copies[0])), 'a toast naming the kept copy', 10000);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

const journalBytes = (profile) => {
  const file = journalOf(profile);
  return file ? statSync(file).size : 0;
};
function journalOf(profile) {
  const below = (dir) => (existsSync(dir) ? readdirSync(dir).flatMap((name) => (statSync(join(dir, name)).isDirectory() ? below(join(dir, name)) : [join(dir, name)])) : []);
  return below(join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'recovery')).find((f) => f.endsWith('.journal'));
}

test('four sessions of Chinese typing into a large project: every key comes back and the journal is never carried past its limit', async (t) => {
  const profile = await makeProfile();
  try {
    seedProject(profile, storyboardProject(200, 59_000));
    let text = '';
    const words = ['春眠不觉晓', '处处闻啼鸟', '夜来风雨声', '花落知多少'];
    for (let session = 1; session <= 4; session += 1) {
      const opened = Date.now();
      const app = await openProject(profile);
      t.diagnostic(`session ${session}: open in ${Date.now() - opened} ms with a ${journalBytes(profile)}-byte journal`);
      assert.ok(keeps(await shownText(app), text), `session ${session}: "${await shownText(app)}" holds "${text}"`);
      text = await shownText(app);
      await editTyping(app);
      for (const ch of words[session - 1].repeat(6)) text = (await typeKey(app, ch, text)).text;
      if (session < 4) {
        // Ended while the journal holds the keys: the next run carries it.
        await sleep(600);
        process.kill(app.pid(), 'SIGKILL');
        assert.equal(await app.close(), 137);
      } else {
        // A pause once the file holds every key cuts the journal to the line saying so.
        await until(() => typedOnDisk(profile) === text && journalBytes(profile) <= 64, 'the keys on disk and the journal cut', 120000);
        assert.equal(await app.close(), 0);
      }
      assert.ok(journalBytes(profile) < (1 << 20) + 256 * 1024, `session ${session}: journal of ${journalBytes(profile)} bytes`);
    }
    assert.equal(typedOnDisk(profile), text);
  } finally {
    await profile.remove();
  }
});
