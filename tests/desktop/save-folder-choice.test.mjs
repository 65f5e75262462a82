// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Choosing a save folder that already holds projects (保存设置 → 选择目录, in the real binary with
// real X keys): the folder's projects stay listed and no save of the app reaches a project it did
// not write or open there. A new data folder whose blank canvas opens the folder's project, a
// second installation whose own canvas goes on under a new id, a backup copy of the save folder,
// and a folder whose project has another id; each saved on leaving and closed. A chosen save
// folder the run stops using (moved while the app was closed, turned read-only) is never made
// again or written, and the user is told once where the edits go.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeProfile, startDesktop, until } from './support/desktop.mjs';
import { hydrated, openSavePanel } from './support/canvasMedia.mjs';
import { profileInSpace } from './support/mountSpace.mjs';
import { chooseSaveFolder, dataDir, gridProject, openWithToasts, projectId, seedProject, toastsSeen, watchScript } from './support/pacedProject.mjs';
import { keyOnDisk, readOnlyWhenIdle, ringTitle } from './support/saveFaults.mjs';
import { editTyping, field, shownText, typeKey } from './support/typedKeys.mjs';

const projectFileOf = (root, id) => join(root, id, 'project.json');
const readProject = (root, id) => {
  try {
    return JSON.parse(readFileSync(projectFileOf(root, id), 'utf8'));
  } catch {
    return null;
  }
};
const typedIn = (root, id) => readProject(root, id)?.nodes?.find((n) => n.id === 'typing')?.content ?? null;
const listedIn = (root) => JSON.parse(readFileSync(join(root, '_mivo_studio_meta.json'), 'utf8')).projects.map((e) => e.id);
const outsideCopies = (root, id) => (existsSync(join(root, id)) ? readdirSync(join(root, id)).filter((n) => n.startsWith('project.json.outside-')) : []);
/** The texts of the nodes other than the typing one: the user's work that must stay. */
const otherTexts = (root, id) => readProject(root, id)?.nodes?.filter((n) => n.id !== 'typing').map((n) => n.content) ?? null;

/** A project with the typing node holding `typed`, as the app writes it. */
function project(typed, n = 20) {
  const p = gridProject(n);
  p.nodes.find((x) => x.id === 'typing').content = typed;
  return p;
}
/** A save folder as another installation or an earlier one left it: no record of this one. */
function seedFolder(root, projects, currentProjectId = projects[0][0]) {
  mkdirSync(root, { recursive: true });
  writeFileSync(join(root, '_mivo_studio_meta.json'), JSON.stringify({ projects: projects.map(([id, name]) => ({ id, name })), currentProjectId, version: '2.8.1' }, null, 2));
  for (const [id, , content] of projects) {
    mkdirSync(join(root, id), { recursive: true });
    writeFileSync(projectFileOf(root, id), JSON.stringify(content, null, 2));
  }
}
const usersFolder = (root) => seedFolder(root, [['1', '我的项目', project('x')], ['project-7', '旧作', project('旧', 4)]]);

/** Starts the app of `profile` (its project on screen when `typing`); `folders`: the answers of its folder dialog, in turn. */
async function start(profile, { folders = [], storage = {}, typing = true } = {}) {
  const dialogs = join(profile.dir, `dialogs-${Date.now()}.json`);
  writeFileSync(dialogs, JSON.stringify(folders));
  const app = await startDesktop({ profile, storage, env: { MIVO_TEST_DIALOG_SCRIPT: dialogs } });
  await app.script(watchScript);
  await hydrated(app);
  if (typing) await until(() => app.script(`return !!document.querySelector(arguments[0])`, [field]), 'the project on screen', 60000);
  await until(async () => /已保存/.test(await ringTitle(app)), 'the start\'s own saves', 60000);
  return app;
}
const told = (app, text) => until(async () => (await toastsSeen(app)).includes(text), `the toast "${text}"`, 30000);
/** 保存设置 → 日常自动保存目录 → 选择目录, answered by the dialog script. */
async function chooseInMenu(app) {
  await openSavePanel(app);
  await app.script(`[...document.querySelectorAll('[data-testid="product-menu-save-folder"] button')].find((b) => b.textContent.trim() === '选择目录').click(); return null`);
  await told(app, '保存路径已更新');
}
/** The page's leave event, then its save settled. */
async function leave(app) {
  await app.script(`window.dispatchEvent(new Event('pagehide')); return null`);
  await until(async () => /已保存/.test(await ringTitle(app)), 'the save on leaving', 60000);
}
/** Types `chars` into the typing field (it shows `before`), put into edit mode first unless it is; answers the text shown. */
async function typeChars(app, chars, before) {
  // A double press on a field in edit mode would select its text.
  if (!(await app.script(`const t = document.querySelector(arguments[0]); return !!t && !t.readOnly && document.activeElement === t`, [field]))) await editTyping(app);
  let text = before;
  for (const ch of chars) text = (await typeKey(app, ch, text)).text;
  return text;
}

test('a new data folder chooses the folder of the user\'s project: its blank canvas is not saved over it, the project opens and takes the edits', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    const W = join(profile.dir, 'W');
    usersFolder(W);
    const others = otherTexts(W, '1');
    const old = readFileSync(projectFileOf(W, 'project-7'));
    let app = await start(profile, { folders: [W], typing: false });
    await chooseInMenu(app);
    await leave(app);
    assert.equal(typedIn(W, '1'), 'x', 'the user\'s project after the choice and the save on leaving');
    assert.deepEqual(otherTexts(W, '1'), others);
    assert.deepEqual(listedIn(W), ['1', 'project-7']);
    // The project shown is the user's: an edit goes into it.
    await until(async () => (await shownText(app)) === 'x', 'the user\'s project on screen');
    const xy = await typeChars(app, 'y', 'x');
    await until(() => typedIn(W, '1') === xy, `project.json holds "${xy}"`, 60000);
    assert.equal(await app.close(), 0);
    assert.deepEqual([typedIn(W, '1'), otherTexts(W, '1'), listedIn(W)], [xy, others, ['1', 'project-7']]);
    assert.deepEqual(readFileSync(projectFileOf(W, 'project-7')), old, 'the other project untouched');
    assert.deepEqual(outsideCopies(W, '1'), []);
    // The next start opens it again.
    app = await start(profile, { storage: { save_path: W } });
    assert.equal(await shownText(app), xy);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});

test('a second installation chooses a folder in use: the other\'s project stays as it was, its own canvas goes on under a new id beside it', { timeout: E2E_TIMEOUT_MS }, async () => {
  const first = await makeProfile();
  const second = await makeProfile();
  try {
    const W = join(first.dir, 'W');
    seedFolder(W, [['1', '第一台', project('x')]]);
    chooseSaveFolder(first, W);
    let app = await start(first, { storage: { save_path: W } });
    const xa = await typeChars(app, 'a', 'x');
    await until(() => typedIn(W, '1') === xa, `the first installation's "${xa}" on disk`, 60000);
    assert.equal(await app.close(), 0);
    const theirs = readFileSync(projectFileOf(W, '1'));

    // The second installation's own project under the same id, in its app-local folder.
    const local = join(dataDir(second), 'workspace');
    seedFolder(local, [['1', '第二台', project('B')]]);
    app = await start(second, { folders: [W] });
    const bb = await typeChars(app, 'b', 'B');
    await until(() => typedIn(local, '1') === bb, `"${bb}" in its own folder`, 60000);
    await chooseInMenu(app);
    await leave(app);
    assert.deepEqual(readFileSync(projectFileOf(W, '1')), theirs, 'the first installation\'s project.json after the choice');
    const bbc = await typeChars(app, 'c', bb);
    const moved = () => listedIn(W).find((id) => id !== '1') ?? null;
    await until(() => moved() && typedIn(W, moved()) === bbc, `the second installation's "${bbc}" under a new id`, 60000);
    assert.equal(await app.close(), 0);
    assert.deepEqual(readFileSync(projectFileOf(W, '1')), theirs, 'the first installation\'s project.json at the end');
    assert.match(moved(), /^project-\d+$/);
    assert.deepEqual(listedIn(W), ['1', moved()]);

    // The first installation starts on the folder's current project (the second's, as the folder's
    // list now says) and leaves its own as it was.
    app = await start(first, { storage: { save_path: W } });
    assert.equal(await shownText(app), bbc);
    assert.equal(await app.close(), 0);
    assert.deepEqual(readFileSync(projectFileOf(W, '1')), theirs, 'the first installation\'s project.json after its next run');
    assert.deepEqual(outsideCopies(W, '1'), []);
  } finally {
    await first.remove();
    await second.remove();
  }
});

test('a backup copy of the save folder chosen: the copy\'s project stays as it was, the canvas shown goes on beside it', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    const W = join(profile.dir, 'W');
    const copy = join(profile.dir, 'W 备份');
    seedFolder(W, [['1', '我的项目', project('x')]]);
    chooseSaveFolder(profile, W);
    let app = await start(profile, { storage: { save_path: W } });
    const xy = await typeChars(app, 'y', 'x');
    await until(() => typedIn(W, '1') === xy, `"${xy}" on disk`, 60000);
    assert.equal(await app.close(), 0);
    execFileSync('cp', ['-a', W, copy]);
    const kept = readFileSync(projectFileOf(copy, '1'));

    app = await start(profile, { folders: [copy], storage: { save_path: W } });
    const xyz = await typeChars(app, 'z', xy);
    await until(() => typedIn(W, '1') === xyz, `"${xyz}" on disk`, 60000);
    await chooseInMenu(app);
    await leave(app);
    assert.deepEqual(readFileSync(projectFileOf(copy, '1')), kept, 'the copy\'s project.json after the choice');
    const xyzw = await typeChars(app, 'w', xyz);
    const moved = () => listedIn(copy).find((id) => id !== '1') ?? null;
    await until(() => moved() && typedIn(copy, moved()) === xyzw, `"${xyzw}" under a new id in the copy`, 60000);
    assert.equal(await app.close(), 0);
    assert.deepEqual(readFileSync(projectFileOf(copy, '1')), kept, 'the copy\'s project.json at the end');
    assert.deepEqual(listedIn(copy), ['1', moved()]);
    assert.equal(typedIn(W, '1'), xyz, 'the save folder before it');
  } finally {
    await profile.remove();
  }
});

test('a folder whose project has another id: it stays listed and untouched beside the canvas shown', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    const W = join(profile.dir, 'W');
    seedFolder(W, [['project-7', '旧作', project('旧', 4)]]);
    const old = readFileSync(projectFileOf(W, 'project-7'));
    let app = await start(profile, { folders: [W], typing: false });
    await chooseInMenu(app);
    await leave(app);
    assert.equal(await app.close(), 0);
    assert.deepEqual(listedIn(W), ['project-7', '1']);
    assert.deepEqual(readFileSync(projectFileOf(W, 'project-7')), old);
    // The next start lists it.
    app = await start(profile, { storage: { save_path: W }, typing: false });
    await until(() => app.script(`return Object.keys(localStorage).some((k) => k.endsWith('_projects') && (localStorage.getItem(k) ?? '').includes('"project-7"'))`), 'the folder\'s project in the list');
    assert.equal(await app.close(), 0);
    assert.deepEqual(readFileSync(projectFileOf(W, 'project-7')), old);
  } finally {
    await profile.remove();
  }
});

/** The sentence of a save folder left for the run: its name and why. */
const leftSentence = (name, why) => `保存文件夹「${name}」${why}，本次运行中的修改改为保存在应用的本地存储中，不会写入这个文件夹。处理好后请在「保存设置」中重新选择保存目录，或重新启动应用。`;
const appLocalTyped = (profile) => typedIn(join(dataDir(profile), 'workspace'), projectId);

test('a save folder moved while the app was closed: the start goes on in the app-local folder, says so, and never makes it again', { timeout: E2E_TIMEOUT_MS }, async () => {
  const profile = await makeProfile();
  try {
    const W = join(profile.dir, 'W');
    chooseSaveFolder(profile, W);
    seedProject(profile, gridProject(20));
    let app = await openWithToasts(profile);
    const x = await keyOnDisk(app, profile, 'x', '');
    assert.equal(await app.close(), 0);
    renameSync(W, `${W} 移走`);
    app = await openWithToasts(profile);
    await told(app, leftSentence('W', '已不在原处（被移动、重命名或删除）'));
    assert.equal(await shownText(app), x);
    const xa = await typeChars(app, 'a', x);
    await until(() => appLocalTyped(profile) === xa, `"${xa}" in the app-local folder`, 60000);
    assert.equal(await app.close(), 0);
    assert.ok(!existsSync(W), `the folder made again at its old path, holding ${existsSync(W) ? readdirSync(W) : ''}`);
    assert.equal(typedIn(`${W} 移走`, projectId), x, 'the moved folder as it was');
  } finally {
    await profile.remove();
  }
});

test('a save folder that turns read-only: the saves go to the app-local folder and the user is told where, once', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { profile, space } = await profileInSpace();
  try {
    const W = join(profile.dir, 'W');
    space.tmpfs(W, '8m');
    chooseSaveFolder(profile, W);
    seedProject(profile, gridProject(20));
    const app = await openWithToasts(profile);
    const x = await keyOnDisk(app, profile, 'x', '');
    await readOnlyWhenIdle(W, space);
    const xa = (await typeKey(app, 'a', x)).text;
    const sentence = leftSentence('W', '无法写入');
    await told(app, sentence);
    await until(() => appLocalTyped(profile) === xa, `"${xa}" in the app-local folder`, 60000);
    const xab = (await typeKey(app, 'b', xa)).text;
    await until(() => appLocalTyped(profile) === xab, `"${xab}" in the app-local folder`, 60000);
    assert.deepEqual((await toastsSeen(app)).filter((t) => t.startsWith('保存文件夹「')), [sentence]);
    assert.equal(await app.close(), 0);
  } finally {
    await profile.remove();
  }
});
