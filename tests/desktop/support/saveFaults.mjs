// The faults of the saving tests: what project.json and its folder hold, a touch and a
// same-bytes rewrite of the file, and the check after a restart that every key came back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, readdirSync, readFileSync, renameSync, rmSync, statSync, utimesSync, watch, writeFileSync, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { until } from './desktop.mjs';
import { dataDir, openProject, projectFile, recoveryFileHolds, recoveryFiles, toastsSeen } from './pacedProject.mjs';
import { editTyping, keeps, shownText, typeKey } from './typedKeys.mjs';

export const outsideCopies = (profile) => readdirSync(dirname(projectFile(profile))).filter((n) => n.startsWith('project.json.outside-'));
export const typedOnDisk = (profile) => {
  try {
    // Read only as a file (a named pipe there would hold the read).
    if (!statSync(projectFile(profile)).isFile()) return null;
    return JSON.parse(readFileSync(projectFile(profile), 'utf8')).nodes.find((n) => n.id === 'typing').content;
  } catch {
    return null;
  }
};
/** Whether the recovery copy (web storage, or the recovery file) holds the typing node with exactly `typed`. */
export async function recoveryCopyHolds(app, profile, typed) {
  if (recoveryFileHolds(profile, typed)) return true;
  return app.script(`return Object.keys(localStorage).some((k) => (localStorage.getItem(k) ?? '').includes(arguments[0]))`, [`"content":${JSON.stringify(typed)}`]);
}
/** The title of the save-status ring. */
export const ringTitle = (app) => app.script(`return document.querySelector('[data-testid="save-status-ring"]')?.title ?? ''`);
/** Remounts the mount at `dir` read-only (root ignores file modes) once no write is open in it (the app
 *  finishing its save); `space`: the mount namespace holding it (mountSpace.mjs). */
export function readOnlyWhenIdle(dir, space = null) {
  const mount = space ? space.mount : (args) => execFileSync('mount', args, { stdio: 'pipe' });
  return until(() => {
    try {
      mount(['-o', 'remount,ro', dir]);
      return true;
    } catch (e) {
      if (/busy/.test(String(e.stderr))) return false;
      throw e;
    }
  }, 'the folder read-only', 60000);
}
/** A text for a message: a long one as its typed keys (the letters) and its length. */
export const brief = (text) => (typeof text === 'string' && text.length > 60 ? `${text.replace(/[^a-z]/g, '')}… (${text.length} characters)` : text);
/** Opens the typing field for edits, types `ch` into it (it shows `before`) and waits until project.json holds the new text; answers it. */
export async function keyOnDisk(app, profile, ch, before, what = 'the key on disk') {
  await editTyping(app);
  const text = (await typeKey(app, ch, before)).text;
  await until(() => typedOnDisk(profile) === text, `${what}: "${brief(text)}"`, 60000);
  return text;
}

/**
 * A failed save, then a kill: once the app's save is done the project folder's disk (`workspace`,
 * in `space`) turns read-only, keys ('abc') typed into the open field (it shows `start`) reach
 * only the recovery copy (web storage or the recovery file), then the app gets a SIGKILL and the
 * disk is writable again. Answers the text typed.
 */
export async function failedSaveThenKill(app, profile, start, workspace, space) {
  await readOnlyWhenIdle(workspace, space);
  let text = start;
  for (const ch of 'abc') text = (await typeKey(app, ch, text)).text;
  await until(() => app.script(`return /失败/.test(document.querySelector('[data-testid="save-status-ring"]')?.title ?? '')`), 'the failed save on the ring', 60000);
  await until(() => recoveryCopyHolds(app, profile, text), 'the recovery copy holds the keys', 30000);
  process.kill(app.pid(), 'SIGKILL');
  assert.equal(await app.close(), 137);
  space.mount(['-o', 'remount,rw', workspace]);
  return text;
}

/** The typed node's texts in the recovery journals' lines that read whole. */
export function journalTexts(profile) {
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

/** Writes the file `filler` until its disk has no room left. */
export function fillDisk(filler) {
  const fd = openSync(filler, 'w');
  try {
    for (const size of [1 << 20, 4096]) {
      try {
        for (;;) writeSync(fd, Buffer.alloc(size));
      } catch (error) {
        if (error.code !== 'ENOSPC') throw error;
      }
    }
  } finally {
    closeSync(fd);
  }
}

/**
 * Fills the disk of `dir` (a filler file in it written until it has no room) as soon as a
 * recovery journal line holds `due`, before project.json takes it (a large file waits for a
 * pause in the edits), or once project.json took it (a loaded test may look only after the
 * journal was folded or cut): the lines after it then fail. Each folder is watched on its own
 * (Node's recursive watch missed journal lines), the project's folder too. Answers whether it
 * filled, and the filler's path.
 */
export function fillOnLine(profile, due, dir) {
  const filler = join(dir, 'filler');
  let filled = false;
  const watchers = new Map();
  const check = () => {
    if (filled || !(journalTexts(profile).some((t) => keeps(t, due)) || keeps(typedOnDisk(profile) ?? '', due))) return;
    filled = true;
    fillDisk(filler);
  };
  const follow = (folder) => {
    if (watchers.has(folder)) return;
    try {
      if (!statSync(folder).isDirectory()) return;
      watchers.set(folder, watch(folder, (event, name) => {
        if (folder === recovery && name) follow(join(recovery, name));
        check();
      }));
    } catch (error) {
      if (error.code !== 'ENOENT' && error.code !== 'ENOTDIR') throw error;
    }
  };
  const recovery = join(dataDir(profile), 'recovery');
  follow(recovery);
  for (const name of readdirSync(recovery)) follow(join(recovery, name));
  follow(dirname(projectFile(profile)));
  check();
  return { filled: () => filled, filler, stop: () => watchers.forEach((w) => w.close()) };
}

/** `project` whose typed node holds 20,000 Chinese characters: each key's journal line (60 KB) needs room of its own. */
export function withLongText(project) {
  project.nodes.find((n) => n.id === 'typing').content = '春眠不觉晓处处闻啼鸟'.repeat(2000);
  return project;
}

/**
 * The disk of `dir` fills once the key `first` is in the recovery journal, after the field
 * showed `start`; then the keys `rest` reach project.json (on another disk) but their recovery
 * lines fail, with the toast saying so. Then a close or a kill (`end`), the room given back
 * when `freed`, and a start: the newest text is back, project.json still holds it, and no copy
 * of the app's own file is kept as another program's.
 */
export async function fullDiskThenRestart(app, profile, { start, first, rest, dir, end, freed, what }) {
  let text = start;
  const disk = fillOnLine(profile, `${text}${first}`, dir);
  try {
    text = (await typeKey(app, first, text)).text;
    await until(() => disk.filled(), `the disk filled once "${first}" was in the journal`, 30000);
    for (const ch of rest) text = (await typeKey(app, ch, text)).text;
    await until(() => typedOnDisk(profile) === text, `project.json holds "${brief(text)}"`, 60000);
  } finally {
    disk.stop();
  }
  await until(async () => (await toastsSeen(app)).some((t) => /^恢复副本无法写入/.test(t)), 'the toast of the refused recovery copy', 30000);
  if (end === 'close') assert.equal(await app.close(), 0);
  else {
    process.kill(app.pid(), 'SIGKILL');
    assert.equal(await app.close(), 137);
  }
  assert.equal(typedOnDisk(profile), text, 'project.json after the end');
  if (freed) rmSync(disk.filler);
  await assertKeptAfterRestart(profile, text, text, what, { settled: /已保存|恢复副本无法写入/, fileHeld: true });
}

export const touch = (file) => utimesSync(file, new Date(), new Date(Date.now() + 60_000));
// A new file of the same bytes put in place by a rename (what editors and sync tools do).
export const sameBytes = (file) => {
  writeFileSync(`${file}.sync`, readFileSync(file));
  renameSync(`${file}.sync`, file);
};

/**
 * After the restart: the text is back, the next key reaches the file, and no outside copy was made.
 * `settled`: the ring's title once the start's own saves are done (see `openProject`);
 * `fileHeld`: project.json held `due` already, and the start must not write older text over it.
 */
export async function assertKeptAfterRestart(profile, due, sent, what, { settled, fileHeld = false } = {}) {
  const app = await openProject(profile, { settled });
  try {
    const back = await shownText(app);
    assert.ok(keeps(back, due) && keeps(sent, back), `${what}: after the restart "${brief(back)}", sent "${brief(sent)}", on screen before the fault "${brief(due)}"; file "${brief(typedOnDisk(profile))}"`);
    if (fileHeld) assert.ok(keeps(typedOnDisk(profile) ?? '', due), `${what}: the start wrote "${brief(typedOnDisk(profile))}" over project.json, which held "${brief(due)}"`);
    await keyOnDisk(app, profile, 'z', back, `${what}: the next save`);
    assert.deepEqual(outsideCopies(profile), [], `${what}: no outside copy of the app's own file`);
    assert.equal(await app.close(), 0);
  } catch (error) {
    await app.close().catch(() => undefined);
    throw error;
  }
}
