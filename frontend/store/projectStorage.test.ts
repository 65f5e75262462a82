import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appData, installFakeBridge, localRoot, type FakeBridge } from './testing/fakeBridge';
import {
  describePersistenceError,
  projectAssetDisplayUrl,
  readProjectAssetBytes,
  readProjectSnapshotFile,
  readWorkspaceMeta,
  writeProjectAsset,
  writeProjectJson,
  writeWorkspaceMeta,
  createWorkspaceMeta,
  forgetProjectFolder,
  isContainedRelativePath,
  missingProjectFolder,
  resetProjectFoldersForTests,
} from './projectFiles';
import { emptyProjectSnapshot } from './snapshot';
import { renderHook } from '@testing-library/react';
import { resetSaveNotices, saveFolderLeftSentence, useSaveNoticeToasts } from './saveNotices';
import { carrySavesIntoActiveRoot } from './saveManager';
import { clearAccountSession, setAccountId } from '../shell/storageKeys';
import {
  getSaveMode,
  getSavePath,
  accountFolderName,
  getStorageLocation,
  initFileStorage,
  isUsableFolderPath,
  pickSaveFolder,
  resetStorageLocationForTests,
  saveModeChangedEvent,
  splitExtension,
  writeExportFile,
} from './storageLocation';

const disk = '/data/work';
let bridge: FakeBridge;
let modes: string[];
const onMode = (e: Event) => modes.push((e as CustomEvent).detail.mode);
const snap = (n: number) => ({ ...emptyProjectSnapshot(), nodes: [{ id: `n${n}`, type: 'text', x: 0, y: 0 }] });
const cmds = (name: string) => bridge.calls.filter((c) => c.cmd === name);

beforeEach(() => {
  localStorage.clear();
  resetStorageLocationForTests();
  bridge = installFakeBridge();
  bridge.fs.mkdir(disk);
  modes = [];
  window.addEventListener(saveModeChangedEvent, onMode);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  window.removeEventListener(saveModeChangedEvent, onMode);
  bridge.uninstall();
  vi.restoreAllMocks();
});

const useSaveFolder = (p = disk) => localStorage.setItem('mivo_ai_studio_save_path', p);

describe('folder paths', () => {
  it.each([
    ['', false], ['  ', false], ['/', false], ['C:', false], ['c:/', false], ['C://', false],
    ['D:/Work/', true], ['/home/u', true], ['C:\\', true],
  ])('isUsableFolderPath(%j) is %s', (path, usable) => expect(isUsableFolderPath(path)).toBe(usable));

  it('reads a stored save folder without trailing slashes', () => {
    useSaveFolder('D:/Work/');
    expect(getSavePath()).toBe('D:/Work');
    useSaveFolder('c:/');
    expect(getSavePath()).toBeNull();
  });

  it.each([
    ['/x/clip.mp4', { stem: '/x/clip', extension: '.mp4' }],
    ['/x/notes', { stem: '/x/notes', extension: '' }],
    ['/x/v1.2/frame', { stem: '/x/v1.2/frame', extension: '' }],
  ])('splitExtension(%s)', (p, expected) => expect(splitExtension(p)).toEqual(expected));
});

describe('start-up location', () => {
  it('is local without a save folder and disk with an authorized one', async () => {
    await initFileStorage();
    expect(getSaveMode()).toBe('local');
    expect(modes).toEqual(['local']);
    resetStorageLocationForTests();
    useSaveFolder();
    await initFileStorage();
    expect(await getStorageLocation()).toEqual({ mode: 'disk', rootPath: disk, absoluteBasePath: disk });
  });

  it('falls back to local when the save folder cannot be authorized, keeping the setting', async () => {
    useSaveFolder();
    bridge.fail('authorize_path', 'denied');
    await initFileStorage();
    expect((await getStorageLocation()).absoluteBasePath).toBe(localRoot);
    expect(getSavePath()).toBe(disk);
    expect(console.warn).toHaveBeenCalledWith('Falling back to app-local storage:', 'denied');
  });
});

describe('a chosen save folder the run stops using', () => {
  const told = () => {
    const shown: string[] = [];
    renderHook(() => useSaveNoticeToasts((text) => shown.push(text)));
    return shown;
  };
  beforeEach(() => resetSaveNotices());

  it('missing at the start: the run goes on in the app-local folder, nothing is made at its old path, and the user is told once', async () => {
    const gone = '/data/moved-away';
    useSaveFolder(gone);
    await initFileStorage();
    expect(await readWorkspaceMeta()).toBeNull();
    await writeWorkspaceMeta(createWorkspaceMeta([{ id: 'p1', name: 'A' }], 'p1'));
    await writeProjectJson('p1', snap(1));
    expect(bridge.fs.exists(gone)).toBe(false);
    expect(JSON.parse(bridge.fs.readText(`${localRoot}/p1/project.json`)).nodes[0].id).toBe('n1');
    expect([getSaveMode(), getSavePath()]).toEqual(['local', gone]);
    expect(told()).toEqual([saveFolderLeftSentence('moved-away', 'missing')]);
  });

  it('failing during the run: told once with why, then every save goes to the app-local folder; a folder chosen again is told again', async () => {
    useSaveFolder();
    await initFileStorage();
    bridge.fail('write_project_file_atomic', '无法写入工程临时文件：No space left on device (os error 28)', (a) => String(a.path).startsWith(disk));
    await writeProjectJson('p1', snap(1));
    await writeProjectJson('p1', snap(2));
    const shown = told();
    expect(shown).toEqual([saveFolderLeftSentence('work', 'space')]);
    expect(shown[0]).toBe('保存文件夹「work」所在的磁盘已满，本次运行中的修改改为保存在应用的本地存储中，不会写入这个文件夹。处理好后请在「保存设置」中重新选择保存目录，或重新启动应用。');
    bridge.dialogs.push(disk);
    await pickSaveFolder();
    await writeProjectJson('p1', snap(3));
    expect(shown).toHaveLength(2);
  });
});

describe('accounts on one machine', () => {
  const metaIn = (root: string) => JSON.parse(bridge.fs.readText(`${root}/_mivo_studio_meta.json`)).projects.map((p: { id: string }) => p.id);

  it('each account reads and writes only its own folders, also after a switch without a restart', async () => {
    setAccountId('A');
    await initFileStorage();
    await writeWorkspaceMeta(createWorkspaceMeta([{ id: 'a1', name: 'A' }], 'a1'));
    expect(metaIn(localRoot)).toEqual(['a1']);

    // Another account signs in: nothing of A's is read, nothing of A's is overwritten.
    clearAccountSession();
    setAccountId('B');
    expect(await readWorkspaceMeta()).toBeNull();
    await writeWorkspaceMeta(createWorkspaceMeta([{ id: '1', name: 'B' }], '1'));
    await writeProjectJson('1', snap(2));
    const bRoot = `${appData}/workspace-accounts/B`;
    expect((await getStorageLocation()).absoluteBasePath).toBe(bRoot);
    expect(metaIn(bRoot)).toEqual(['1']);
    expect(metaIn(localRoot)).toEqual(['a1']);
    expect(bridge.fs.exists(`${localRoot}/1/project.json`)).toBe(false);

    // B's own save folder is used from the switch on; A's comes back with A.
    localStorage.setItem('mivo_ai_studio_account_B_save_path', disk);
    setAccountId('C');
    setAccountId('B');
    expect((await getStorageLocation()).absoluteBasePath).toBe(disk);
    setAccountId('A');
    expect(await readWorkspaceMeta()).toEqual(createWorkspaceMeta([{ id: 'a1', name: 'A' }], 'a1'));
  });

  it('the account that took over the workspace of before any sign-in keeps the shared folder', async () => {
    localStorage.setItem('mivo_ai_studio_workspace_claimed_by_account', 'old');
    setAccountId('new');
    await initFileStorage();
    expect((await getStorageLocation()).absoluteBasePath).toBe(`${appData}/workspace-accounts/new`);
    setAccountId('old');
    expect((await getStorageLocation()).absoluteBasePath).toBe(localRoot);
  });

  it.each([
    ['42', '42'],
    ['user_a-1', 'user_a-1'],
    ['../x', /^_x-[0-9a-f]{8}$/],
    ['a/b', /^a_b-[0-9a-f]{8}$/],
  ])('account %j has the folder name %j', (id, expected) => {
    if (typeof expected === 'string') expect(accountFolderName(id)).toBe(expected);
    else expect(accountFolderName(id)).toMatch(expected);
  });
});

describe('project files', () => {
  it('writes meta and project.json through the atomic write, authorizing each root once', async () => {
    useSaveFolder();
    await writeWorkspaceMeta(createWorkspaceMeta([{ id: 'p1', name: 'A' }], 'p1'));
    await writeProjectJson('p1', snap(1));
    await writeProjectJson('p1', snap(2));
    expect(JSON.parse(bridge.fs.readText(`${disk}/_mivo_studio_meta.json`))).toEqual({ projects: [{ id: 'p1', name: 'A' }], currentProjectId: 'p1', version: '2.8.1' });
    expect(bridge.fs.readText(`${disk}/p1/project.json`)).toBe(JSON.stringify(snap(2), null, 2));
    expect(JSON.parse(bridge.fs.readText(`${disk}/p1/project.json.bak`)).nodes[0].id).toBe('n1');
    expect(cmds('write_project_file_atomic').map((c) => c.args.path)).toEqual([`${disk}/p1/project.json`, `${disk}/p1/project.json`]);
    // once at start-up, once before the root's first atomic write, not per save
    expect(cmds('authorize_path').map((c) => c.args.path)).toEqual([disk, disk]);
    expect((await readWorkspaceMeta())?.currentProjectId).toBe('p1');
  });

  it('falls back to app-local on a failing disk write and stays there', async () => {
    useSaveFolder();
    await initFileStorage();
    bridge.fail('write_project_file_atomic', '无法替换旧工程文件：磁盘已满', (a) => String(a.path).startsWith(disk));
    await writeProjectJson('p1', snap(1));
    expect(modes).toEqual(['disk', 'local']);
    expect(JSON.parse(bridge.fs.readText(`${localRoot}/p1/project.json`)).nodes[0].id).toBe('n1');
    await writeWorkspaceMeta(createWorkspaceMeta([], 'p1'));
    expect(bridge.fs.exists(`${localRoot}/_mivo_studio_meta.json`)).toBe(true);
    expect(bridge.fs.exists(`${disk}/_mivo_studio_meta.json`)).toBe(false);
  });

  it('a project folder moved while open is made again neither in place nor in the app-local folder', async () => {
    useSaveFolder();
    await initFileStorage();
    await writeProjectJson('p1', snap(1));
    bridge.fs.rename(`${disk}/p1`, `${disk}/p1 moved`);
    await expect(writeProjectJson('p1', snap(2))).rejects.toThrow(/\(mivo error folder-gone\)$/);
    await expect(writeProjectAsset('p1', 'img-1', new Uint8Array([1]), 'image/png')).rejects.toThrow(/\(mivo error folder-gone\)$/);
    expect([bridge.fs.exists(`${disk}/p1`), bridge.fs.exists(`${localRoot}/p1`), getSaveMode()]).toEqual([false, false, 'disk']);
    // Put back, it is written again.
    bridge.fs.rename(`${disk}/p1 moved`, `${disk}/p1`);
    await writeProjectJson('p1', snap(3));
    expect(JSON.parse(bridge.fs.readText(`${disk}/p1/project.json`)).nodes[0].id).toBe('n3');
  });

  it('a project folder gone while the app was closed is known by its last save and not made again', async () => {
    useSaveFolder();
    await initFileStorage();
    await writeProjectJson('p1', snap(1));
    bridge.fs.rename(`${disk}/p1`, `${disk}/p1 moved`);
    // As a new run: the page knows no folder but where the project's last write went.
    resetProjectFoldersForTests();
    expect((await missingProjectFolder('p1'))?.message).toBe(`项目文件夹已不在原处：${disk}/p1 (mivo error folder-gone)`);
    await expect(writeProjectJson('p1', snap(2))).rejects.toThrow(/\(mivo error folder-gone\)$/);
    expect(bridge.fs.exists(`${disk}/p1`)).toBe(false);
    // A project never written, or deleted, is made as before.
    expect(await missingProjectFolder('p2')).toBeNull();
    forgetProjectFolder('p1');
    expect(await missingProjectFolder('p1')).toBeNull();
    await writeProjectJson('p1', snap(3));
    expect(bridge.fs.exists(`${disk}/p1/project.json`)).toBe(true);
  });

  it.each([
    ['corrupt primary', '{not json', true],
    ['primary without edges', '{"nodes":[]}', true],
  ])('recovers from project.json.bak when the primary is a %s', async (_l, primary) => {
    useSaveFolder();
    bridge.fs.write(`${disk}/p1/project.json`, primary);
    bridge.fs.write(`${disk}/p1/project.json.bak`, JSON.stringify(snap(7)));
    expect(((await readProjectSnapshotFile('p1')) as { nodes: { id: string }[] }).nodes[0].id).toBe('n7');
    expect(console.warn).toHaveBeenCalledWith('Recovered project p1 from project.json.bak');
    expect(getSaveMode()).toBe('disk');
  });

  it('reads null for a missing project and falls back when both files are unusable', async () => {
    useSaveFolder();
    expect(await readProjectSnapshotFile('nope')).toBeNull();
    bridge.fs.write(`${disk}/p2/project.json`, 'x');
    bridge.fs.write(`${localRoot}/p2/project.json`, JSON.stringify(snap(3)));
    expect(((await readProjectSnapshotFile('p2')) as { nodes: { id: string }[] }).nodes[0].id).toBe('n3');
    expect(getSaveMode()).toBe('local');
  });

  it('carries newer work written after a fallback back into the save folder at the next start', async () => {
    useSaveFolder();
    await writeProjectJson('p1', snap(1));
    bridge.fail('write_project_file_atomic', '磁盘错误', (a) => String(a.path).startsWith(disk));
    await writeProjectJson('p1', snap(2));
    expect(getSaveMode()).toBe('local');
    // restart with a healthy save folder
    bridge.clearFailures();
    resetStorageLocationForTests();
    await initFileStorage();
    expect(await carrySavesIntoActiveRoot(['p1'])).toEqual(['p1']);
    expect(JSON.parse(bridge.fs.readText(`${disk}/p1/project.json`)).nodes[0].id).toBe('n2');
    expect(await carrySavesIntoActiveRoot(['p1'])).toEqual([]);
  });
});

describe('project assets', () => {
  beforeEach(() => useSaveFolder());

  it.each([
    ['a web address', 'https://x/a.png', undefined, 'https://x/a.png', null],
    ['bytes without type', new Uint8Array([1, 2]), undefined, 'assets/audio/a1.bin', [1, 2]],
    ['a JPEG data URL typed png', 'data:image/jpeg;base64,AQID', 'image/png', 'assets/images/a1.jpg', [1, 2, 3]],
    ['an svg', new Uint8Array([60]), 'image/svg+xml', 'assets/images/a1.svg', [60]],
  ])('writeProjectAsset with %s', async (_l, data, type, expected, bytes) => {
    expect(await writeProjectAsset('p1', 'a1', data, type)).toBe(expected);
    if (bytes) expect([...(await readProjectAssetBytes('p1', `/${expected}/`))]).toEqual(bytes);
  });

  it.each([
    ['images/a.png', '不是有效的项目素材路径'],
    ['assets/../../etc/passwd', '不是有效的项目素材路径'],
    ['assets\\images\\a.png', '不是有效的项目素材路径'],
    ['assets/images/missing.png', '项目素材文件不存在'],
  ])('readProjectAssetBytes(%s) fails with %s', async (path, text) => {
    await expect(readProjectAssetBytes('p1', path)).rejects.toThrow(text);
  });

  it('refuses asset and project ids that leave their folder', async () => {
    await expect(writeProjectAsset('p1', '../x', new Uint8Array([1]), 'image/png')).rejects.toThrow();
    await expect(writeProjectJson('../p', snap(1))).rejects.toThrow();
    expect(isContainedRelativePath('/abs')).toBe(false);
    expect(isContainedRelativePath('C:/x')).toBe(false);
  });

  it('maps asset paths to local-file URLs only inside the project', async () => {
    await initFileStorage();
    expect(projectAssetDisplayUrl('p1', 'assets/images/a.png')).toBe(`asset://localhost/${encodeURIComponent(`${disk}/p1/assets/images/a.png`)}`);
    expect(projectAssetDisplayUrl('p1', 'assets/../x.png')).toBe('assets/../x.png');
    expect(projectAssetDisplayUrl('p1', 'blob:abc')).toBe('blob:abc');
  });
});

describe('folders and exports', () => {
  it('writes exports under unique names in the default export folder', async () => {
    useSaveFolder();
    bridge.fs.write(`${disk}/Exports/clip.mp4`, 'a');
    bridge.fs.write(`${disk}/Exports/clip-2.mp4`, 'b');
    expect(await writeExportFile('clip.mp4', new Uint8Array([1]))).toBe(`${disk}/Exports/clip-3.mp4`);
    localStorage.removeItem('mivo_ai_studio_save_path');
    expect(await writeExportFile('v1.2/frame', new Uint8Array([1]))).toBe('/home/mivo/Downloads/MivoAI Studio/v1.2/frame');
  });

  it('picks a save folder: cancel changes nothing, a pick switches to disk and authorizes before writing', async () => {
    await initFileStorage();
    expect(await pickSaveFolder()).toBeNull();
    bridge.dialogs.push('/picked/');
    bridge.fs.mkdir('/picked');
    expect(await pickSaveFolder()).toBe('/picked');
    expect(modes).toEqual(['local', 'disk']);
    await writeProjectJson('p1', snap(1));
    const order = bridge.calls.map((c) => c.cmd).filter((c) => c === 'authorize_path' || c === 'write_project_file_atomic');
    expect(order.slice(-2)).toEqual(['authorize_path', 'write_project_file_atomic']);
    bridge.dialogs.push('C:');
    await expect(pickSaveFolder()).rejects.toThrow('不能选择系统根目录，请选择一个普通文件夹');
  });

  it.each([
    [new Error(''), 'Error'],
    [{}, 'Unknown persistence error'],
    ['plain', 'plain'],
    [{ a: 1 }, '{"a":1}'],
  ])('describePersistenceError(%j)', (v, t) => expect(describePersistenceError(v)).toBe(t));
});
