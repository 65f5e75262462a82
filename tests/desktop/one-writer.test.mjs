// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// One project, one writer, in the real binary: a second start of the same profile brings
// the first window forward and leaves its saved text alone; a project.json that another
// program changed while the app was open is kept beside it with a toast that names it; a
// change made while the app was closed is shown and the edits build on it, with no copy of
// it; a full disk shows a toast, keeps the last good file and saves again once there is space.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BINARY, makeProfile, sleep, until } from './support/desktop.mjs';
import { seedProject } from './support/oneNode.mjs';
import { openWithToasts, toastsSeen } from './support/pacedProject.mjs';

const textNode = (id, content) => ({ id, type: 'text', x: 0, y: 0, width: 320, height: 160, name: '文本', content });
const workspaceOf = (profile) => join(profile.env.XDG_DATA_HOME, 'com.mivo.studio', 'workspace');
const ringTitle = (app) => app.script(`return document.querySelector('[data-testid="save-status-ring"]')?.title ?? ''`);
const savedOnRing = async (app) => /已保存/.test(await ringTitle(app));

/** Real X keys into the text node "typing", after a real double click that opens it for editing. */
async function typeIntoNode(app, text) {
  const sel = 'textarea[data-node-id="typing"]';
  const [x, y] = await app.script(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`, [sel]);
  await until(async () => {
    if (await app.script(`const t = document.querySelector(arguments[0]); return !t.readOnly && document.activeElement === t`, [sel])) return true;
    execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '--repeat', '2', '--delay', '80', '1']);
    await sleep(300);
    return false;
  }, 'the text node open for typing', 20000);
  execFileSync('xdotool', ['key', 'ctrl+End']);
  execFileSync('xdotool', ['type', '--delay', '40', text]);
  await until(() => app.script(`return document.querySelector(arguments[0]).value.endsWith(arguments[1])`, [sel, text]), `"${text}" on screen`, 20000);
}

const typedOnDisk = (saved) => saved()?.typing?.content ?? null;
const outsideCopies = (dir) => readdirSync(dir).filter((n) => n.startsWith('project.json.outside-'));
const temporaries = (dir) => readdirSync(dir).filter((n) => n.endsWith('.tmp'));

test('a second start brings the first window forward and leaves its saved text alone', async () => {
  const profile = await makeProfile();
  let other = null;
  try {
    const { saved } = seedProject(profile, [textNode('typing', '')]);
    const app = await openWithToasts(profile);
    await typeIntoNode(app, 'first window');
    await until(() => typedOnDisk(saved) === 'first window', 'the typed text on disk', 30000);

    // Another window takes the focus, then the same profile is started again.
    other = spawn('xmessage', ['-geometry', '+0+0', 'other program'], { stdio: 'ignore' });
    const otherId = await until(() => {
      try {
        return execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^xmessage$'], { encoding: 'utf8' }).trim().split('\n')[0] || null;
      } catch {
        return null;
      }
    }, 'the other window', 15000);
    execFileSync('xdotool', ['windowraise', otherId, 'windowfocus', '--sync', otherId]);
    const ours = execFileSync('xdotool', ['search', '--pid', String(app.pid())], { encoding: 'utf8' }).trim().split('\n');
    const focused = () => execFileSync('xdotool', ['getwindowfocus', '-f'], { encoding: 'utf8' }).trim();
    assert.ok(!ours.includes(focused()), 'the other window has the focus first');

    const second = spawn(BINARY, [], { env: { ...process.env, ...profile.env, NO_AT_BRIDGE: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
    let secondErr = '';
    second.stderr.on('data', (d) => { secondErr += d; });
    const code = await new Promise((ok) => second.once('exit', (c, s) => ok(c ?? s)));
    assert.equal(code, 0, `the second start ends: ${secondErr}`);
    await until(() => ours.includes(focused()), 'the first window in front with the focus', 10000);

    // Nobody wrote the file in between, and the first window still saves its edits.
    await sleep(3000);
    assert.equal(typedOnDisk(saved), 'first window');
    await typeIntoNode(app, ' again');
    await until(() => typedOnDisk(saved) === 'first window again', 'the next edit on disk', 30000);
    assert.equal(await app.close(), 0);
  } finally {
    other?.kill();
    await profile.remove();
  }
});

test('a project.json changed by another program while the app is open is kept beside it, with a toast', async () => {
  const profile = await makeProfile();
  try {
    const { projectFile, saved } = seedProject(profile, [textNode('typing', '')]);
    const dir = join(workspaceOf(profile), '1');
    const app = await openWithToasts(profile);
    await typeIntoNode(app, 'mine');
    await until(() => typedOnDisk(saved) === 'mine', 'the typed text on disk', 30000);

    const theirs = JSON.stringify({ nodes: [textNode('typing', 'theirs'), textNode('added', 'added by hand')], edges: [] }, null, 1);
    writeFileSync(projectFile, theirs);
    await typeIntoNode(app, '!');
    await until(() => typedOnDisk(saved) === 'mine!', 'the next save', 30000);
    const copies = outsideCopies(dir);
    assert.equal(copies.length, 1, `one outside copy: ${readdirSync(dir)}`);
    assert.equal(readFileSync(join(dir, copies[0]), 'utf8'), theirs, 'the outside version byte for byte');
    await until(async () => (await toastsSeen(app)).some((t) => t.includes(copies[0])), 'a toast naming the kept copy', 10000);

    // Later saves keep it: the backup rotation never replaces it.
    await typeIntoNode(app, '?');
    await until(() => typedOnDisk(saved) === 'mine!?', 'one more save', 30000);
    await typeIntoNode(app, '.');
    await until(() => typedOnDisk(saved) === 'mine!?.', 'and one more', 30000);
    assert.deepEqual(outsideCopies(dir), copies);
    assert.equal(readFileSync(join(dir, copies[0]), 'utf8'), theirs);
    assert.deepEqual(temporaries(dir), []);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

/** Types, saves and closes, then changes project.json as a backup restore or a synced folder does (the file's old times kept). */
async function changeWhileClosed(profile) {
  const { projectFile, saved } = seedProject(profile, [textNode('typing', '')]);
  const app = await openWithToasts(profile);
  await typeIntoNode(app, 'before close');
  await until(() => typedOnDisk(saved) === 'before close', 'the typed text on disk', 30000);
  assert.equal(await app.close(), 0);
  const outside = JSON.parse(readFileSync(projectFile, 'utf8'));
  outside.nodes.find((n) => n.id === 'typing').content = 'restored from a backup';
  outside.nodes.push({ ...textNode('added', 'added while closed'), x: 400 });
  const times = statSync(projectFile);
  const outsideText = JSON.stringify(outside, null, 2);
  writeFileSync(projectFile, outsideText);
  utimesSync(projectFile, times.atime, times.mtime);
  return { projectFile, saved, outsideText, dir: join(workspaceOf(profile), '1') };
}

// The outside version is what the start shows: the edits build on it, and a copy of it would
// only repeat what is on screen (its old times kept, so only its content tells it apart).
test('a project.json changed while the app was closed is what the edits after the start build on, with no copy or toast', async () => {
  const profile = await makeProfile();
  try {
    const { saved, dir } = await changeWhileClosed(profile);
    const app = await openWithToasts(profile);
    await typeIntoNode(app, ' +1');
    await until(() => typedOnDisk(saved) === 'restored from a backup +1', 'the edit saved on the outside version', 30000)
      .catch((error) => Promise.reject(new Error(`${error.message}: project.json holds "${typedOnDisk(saved)}", beside it ${readdirSync(dir)}`)));
    assert.equal(saved()?.added?.content, 'added while closed');
    assert.deepEqual(outsideCopies(dir), [], 'no copy of the version on screen');
    assert.deepEqual(await toastsSeen(app), []);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

// The page compares the file with the stamp it kept of its own last write and shows a
// file changed from outside.
test('a project.json changed while the app was closed is shown at the next start', async () => {
  const profile = await makeProfile();
  try {
    const { saved } = await changeWhileClosed(profile);
    const app = await openWithToasts(profile);
    await until(() => app.script(`return document.querySelector('textarea[data-node-id="typing"]').value === 'restored from a backup' && !!document.querySelector('[data-node-id="added"]')`),
      'the outside version on screen', 30000);
    await sleep(4000);
    assert.equal(saved()?.added?.content, 'added while closed');
    assert.equal(saved()?.typing?.content, 'restored from a backup');
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

test('a full disk shows a toast, keeps the last good file and saves again once there is space', async () => {
  const profile = await makeProfile();
  const workspace = workspaceOf(profile);
  mkdirSync(workspace, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m,mode=0700', 'tmpfs', workspace]);
  let app = null;
  try {
    const { projectFile, saved } = seedProject(profile, [textNode('typing', '')]);
    const dir = join(workspace, '1');
    app = await openWithToasts(profile);
    await typeIntoNode(app, 'good');
    await until(() => typedOnDisk(saved) === 'good', 'the typed text on disk', 30000);
    const lastGood = readFileSync(projectFile, 'utf8');

    // Fill the save folder's disk to the last byte.
    const filler = join(workspace, 'filler.bin');
    try {
      execFileSync('dd', ['if=/dev/zero', `of=${filler}`, 'bs=4096'], { stdio: 'ignore' });
    } catch {
      /* ends with "No space left on device" */
    }
    await typeIntoNode(app, ' lost?');
    const full = '项目文件保存失败：磁盘空间不足。请释放磁盘空间后再保存，最近的修改暂存在恢复副本中。';
    await until(async () => (await toastsSeen(app)).includes(full), 'the disk-full toast', 30000);
    await until(async () => (await ringTitle(app)) === full, 'the ring says what to do', 10000);
    assert.doesNotMatch(await ringTitle(app), /os error|\//);
    assert.equal(readFileSync(projectFile, 'utf8'), lastGood, 'the last good file stays');
    assert.deepEqual(temporaries(dir), []);
    // One toast for the streak, however many saves fail in it.
    await typeIntoNode(app, '!');
    await sleep(2000);
    assert.equal((await toastsSeen(app)).filter((t) => t === full).length, 1);

    // Space again: the next edit saves everything typed.
    rmSync(filler);
    await typeIntoNode(app, '.');
    await until(() => typedOnDisk(saved) === 'good lost?!.', 'the save after space came back', 30000);
    await until(() => savedOnRing(app), 'the ring saved again', 10000);
    assert.equal(await app.close(), 0);
    app = null;
  } finally {
    await app?.close().catch(() => undefined);
    execFileSync('umount', ['-l', workspace]);
    await profile.remove();
  }
});

