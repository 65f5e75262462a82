import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from './ProjectStore';
import { noteLoadedCopy, overflowRecoveryCopy, recoveryCopyKept, resetRecoveryFilesForTests } from './recoveryFile';
import { emptyProjectSnapshot } from './snapshot';
import { chooseSaveFolder, getStorageLocation, resetStorageLocationForTests, saveModeChangedEvent } from './storageLocation';
import { setAccountId } from '../shell/storageKeys';
import { installFakeBridge, localRoot, type FakeBridge } from './testing/fakeBridge';

let bridge: FakeBridge | null = null;
const snap = (id: string) => ({ ...emptyProjectSnapshot(), nodes: [{ id, type: 'text', x: 0, y: 0 }] });
const outsideCopies = (projectId: string) =>
  (bridge!.fs as unknown as { list(p: string): { name: string }[] }).list(`${localRoot}/${projectId}`).map((e) => e.name).filter((n) => n.startsWith('project.json.outside-'));

beforeEach(() => {
  localStorage.clear();
  resetStorageLocationForTests();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  bridge?.uninstall();
  bridge = null;
  vi.restoreAllMocks();
});

async function mountStore() {
  const hook = renderHook(() => useProjectStore());
  await waitFor(() => expect(hook.result.current.isHydrated).toBe(true));
  return hook;
}

describe('browser build', () => {
  it('starts with the default project and keeps recovery copies', async () => {
    const { result } = await mountStore();
    expect(result.current.projects).toEqual([{ id: '1', name: 'untitled' }]);
    expect(result.current.saveMode).toBe('local');
    expect(result.current.saveStatus).toBe('idle');
    await act(() => result.current.saveProjectSnapshot('1', snap('a')));
    expect(result.current.saveStatus).toBe('saved');
    expect(JSON.parse(localStorage.getItem('mivo_ai_studio_project_data')!)['1'].nodes[0].id).toBe('a');
    act(() => result.current.renameProject('1', ''));
    expect(result.current.projectName).toBe('untitled');
    act(() => result.current.renameProject('1', 'Film'));
    expect(result.current.projectName).toBe('Film');
    await waitFor(() => expect(JSON.parse(localStorage.getItem('mivo_ai_studio_projects')!)[0].name).toBe('Film'));
  });

  it('rejects a save when web storage is full (the copy is the save)', async () => {
    const { result } = await mountStore();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await act(async () => {
      await expect(result.current.saveProjectSnapshot('1', snap('a'))).rejects.toThrow('full');
    });
    expect(result.current.saveStatus).toBe('failed');
  });

  it('creates, rolls back a failing initialiser, and deletes to the next project', async () => {
    const { result } = await mountStore();
    await act(async () => {
      await expect(result.current.createProject('X', () => Promise.reject(new Error('bad file')))).rejects.toThrow('bad file');
    });
    expect(result.current.projects).toHaveLength(1);
    let id = '';
    await act(async () => {
      id = (await result.current.createProject('New', () => snap('n'))).id;
    });
    expect(id).toMatch(/^project-\d+$/);
    expect(result.current.currentProjectId).toBe(id);
    let out: { currentProjectId: string } | undefined;
    await act(async () => {
      out = await result.current.deleteProject(id);
    });
    expect(out!.currentProjectId).toBe('1');
    expect(result.current.projects.map((p) => p.id)).toEqual(['1']);
  });
});

describe('desktop build', () => {
  beforeEach(() => {
    bridge = installFakeBridge();
  });

  it('writes the newest of saves queued back to back once; a failed write is tried again by the next queued save', async () => {
    const { result } = await mountStore();
    expect(result.current.saveStatus).toBe('idle');
    const writtenIds = () => bridge!.calls.filter((c) => c.cmd === 'write_project_file_atomic').map((c) => JSON.parse(String(c.args.content)).nodes[0].id);
    await act(async () => {
      await Promise.all(['a', 'b', 'c'].map((n) => result.current.saveProjectSnapshot('1', snap(n))));
    });
    expect(writtenIds()).toEqual(['c']);
    let failOnce = true;
    bridge!.fail('write_project_file_atomic', '无法写入工程临时文件：磁盘错误', () => (failOnce ? !(failOnce = false) : false));
    let outcomes: PromiseSettledResult<void>[] = [];
    await act(async () => {
      outcomes = await Promise.allSettled(['d', 'e', 'f'].map((n) => result.current.saveProjectSnapshot('1', snap(n))));
    });
    expect(outcomes.map((o) => o.status)).toEqual(['rejected', 'fulfilled', 'fulfilled']);
    expect(writtenIds()).toEqual(['c', 'f', 'f']);
    await waitFor(() => expect(result.current.saveStatus).toBe('saved'));
    expect(JSON.parse(bridge!.fs.readText(`${localRoot}/1/project.json`)).nodes[0].id).toBe('f');
  });

  it('shows "failed" at once for a failed write and keeps it on a local save-mode event with nothing pending', async () => {
    const { result } = await mountStore();
    bridge!.fail('write_project_file_atomic', '无法写入工程临时文件：磁盘错误');
    bridge!.fail('plugin:fs|write_file', '磁盘错误');
    await act(async () => {
      await result.current.saveProjectSnapshot('1', snap('a')).catch(() => undefined);
    });
    await waitFor(() => expect(result.current.saveStatus).toBe('failed'));
    await waitFor(() => expect(bridge!.calls.filter((c) => c.cmd === 'plugin:fs|write_file').length).toBeGreaterThan(0));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(result.current.saveStatus).toBe('failed');
    act(() => {
      window.dispatchEvent(new CustomEvent(saveModeChangedEvent, { detail: { mode: 'local' } }));
    });
    expect(result.current.saveStatus).toBe('failed');
  });

  it('a file write queued before another account signs in is not run in the new account\'s folders', async () => {
    setAccountId('A');
    const { result } = await mountStore();
    const writes = () => bridge!.calls.filter((c) => c.cmd === 'write_project_file_atomic').length;
    const before = writes();
    let saved: Promise<void> = Promise.resolve();
    act(() => {
      saved = result.current.saveProjectSnapshot('1', snap('a'));
      setAccountId('B');
    });
    await act(() => saved);
    expect(writes()).toBe(before);
    // The work stays in A's recovery copy, marked newer than its disk file.
    expect(JSON.parse(localStorage.getItem('mivo_ai_studio_account_A_project_data')!)['1'].nodes[0].id).toBe('a');
    const clock = JSON.parse(localStorage.getItem('mivo_ai_studio_account_A_project_save_clock')!)['1'];
    expect(clock.copy).toBeGreaterThan(clock.disk ?? 0);
  });

  it('still writes project.json when web storage is full', async () => {
    const { result } = await mountStore();
    const real = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (key.endsWith('_project_data')) throw new DOMException('full', 'QuotaExceededError');
      return real.call(this, key, value);
    });
    await act(() => result.current.saveProjectSnapshot('1', snap('q')));
    expect(JSON.parse(bridge!.fs.readText(`${localRoot}/1/project.json`)).nodes[0].id).toBe('q');
    const logs = JSON.parse(localStorage.getItem('mivo_ai_studio_app_logs')!);
    expect(logs.some((e: { level: string; category: string }) => e.level === 'warn' && e.category === 'project-save')).toBe(true);
  });

  it('hydrates the list from the meta file and the current project from its .bak', async () => {
    bridge!.fs.write(`${localRoot}/_mivo_studio_meta.json`, JSON.stringify({ projects: [{ id: 'p9', name: 'Disk' }], currentProjectId: 'p9', version: '2.8.1' }));
    bridge!.fs.write(`${localRoot}/p9/project.json`, '{"nodes":[]}');
    bridge!.fs.write(`${localRoot}/p9/project.json.bak`, JSON.stringify(snap('from-bak')));
    const { result } = await mountStore();
    expect(result.current.projectName).toBe('Disk');
    expect(result.current.projectData.p9.nodes[0].id).toBe('from-bak');
  });

  // `file`: what the shell's record says of project.json: the content the app last wrote (the
  // same bytes written again count as its own), other content, or nothing known.
  it.each([
    ['the recovery copy is newer', { copy: 5, disk: 3 }, 'unknown', 'copy'],
    ['the recovery copy is newer and the file holds the bytes the app wrote', { copy: 5, disk: 3 }, 'own', 'copy'],
    // Both kept: the copy is shown and written, the other program's file beside it.
    ['the recovery copy is newer but another program changed the file', { copy: 5, disk: 3 }, 'other', 'copy'],
    ['the disk file is as new', { copy: 5, disk: 5 }, 'own', 'disk'],
    ['the disk file is as new and was changed outside', { copy: 5, disk: 5 }, 'other', 'disk'],
    ['no stamps were written', null, 'unknown', 'disk'],
  ])('start-up after a crash: %s', async (_label, clock, file, expected) => {
    const path = `${localRoot}/p9/project.json`;
    bridge!.fs.write(`${localRoot}/_mivo_studio_meta.json`, JSON.stringify({ projects: [{ id: 'p9', name: 'Disk' }], currentProjectId: 'p9', version: '2.8.1' }));
    await window.__MIVO_BRIDGE__!.invoke('authorize_path', { path: localRoot });
    if (file !== 'unknown') {
      await window.__MIVO_BRIDGE__!.invoke('write_project_file_atomic', { path, content: JSON.stringify(snap(file === 'own' ? 'disk' : 'mine')) });
    }
    bridge!.fs.write(path, JSON.stringify(snap('disk')));
    localStorage.setItem('mivo_ai_studio_project_data', JSON.stringify({ p9: snap('copy') }));
    if (clock) localStorage.setItem('mivo_ai_studio_project_save_clock', JSON.stringify({ p9: clock }));
    const { result } = await mountStore();
    expect(result.current.projectData.p9.nodes[0].id).toBe(expected);
    await waitFor(() => expect(JSON.parse(bridge!.fs.readText(path)).nodes[0].id).toBe(expected));
    // The file is kept beside when the copy is written over it and the app cannot call it its own
    // (another program's, or of no record at all); none is made for one shown.
    await result.current.saveProjectSnapshot('p9', snap('later'));
    const beside = outsideCopies('p9');
    expect(beside.map((name) => JSON.parse(bridge!.fs.readText(`${localRoot}/p9/${name}`)).nodes[0].id)).toEqual(file !== 'own' && expected === 'copy' ? ['disk'] : []);
  });

  it('the same snapshot saved again, its file write cut short, is no newer than the file (no edit seems pending at the next start)', async () => {
    const clock = () => JSON.parse(localStorage.getItem('mivo_ai_studio_project_save_clock') ?? '{}')['1'] ?? {};
    resetRecoveryFilesForTests();
    const { result } = await mountStore();
    await act(() => result.current.saveProjectSnapshot('1', snap('a')));
    const before = clock();
    bridge!.fail('write_project_file_atomic', '无法写入工程临时文件：x');
    await act(async () => {
      await expect(result.current.saveProjectSnapshot('1', snap('a'))).rejects.toBeTruthy();
    });
    expect(clock()).toEqual(before);
  });

  it('a folder in place of project.json: failed from the start, other saves never read saved, until the project is written', async () => {
    const path = `${localRoot}/p9/project.json`;
    bridge!.fs.write(`${localRoot}/_mivo_studio_meta.json`, JSON.stringify({ projects: [{ id: 'p9', name: 'Disk' }], currentProjectId: 'p9', version: '2.8.1' }));
    bridge!.fs.write(`${path}.bak`, JSON.stringify(snap('backup')));
    bridge!.fs.mkdir(path);
    const { result } = await mountStore();
    expect([result.current.projectData.p9.nodes[0].id, result.current.saveStatus, result.current.saveError]).toEqual(['backup', 'failed', '无法读取工程文件：Is a directory (os error 21)']);
    await act(async () => {
      await expect(result.current.saveProjectSnapshot('p9', snap('edited'))).rejects.toMatch(/os error 21/);
    });
    // The meta write queued behind it succeeds; the status stays failed.
    await waitFor(() => expect(bridge!.calls.filter((c) => c.cmd === 'plugin:fs|write_file' && String(c.args.path).endsWith('_mivo_studio_meta.json')).length).toBeGreaterThan(0));
    act(() => result.current.renameProject('p9', 'Renamed'));
    await waitFor(() => expect(JSON.parse(bridge!.fs.readText(`${localRoot}/_mivo_studio_meta.json`)).projects[0].name).toBe('Renamed'));
    expect(result.current.saveStatus).toBe('failed');
    (bridge!.fs as unknown as { remove(p: string, r: boolean): void }).remove(path, true);
    await act(() => result.current.saveProjectSnapshot('p9', snap('edited')));
    await waitFor(() => expect(result.current.saveStatus).toBe('saved'));
  });

  // 995 records: the file is under the limit, and only the adds took the copy into the recovery file.
  it.each([[1200], [995]])('a project of %i nodes whose journal line was written but whose save clock was not: the line comes back', async (count) => {
    const path = `${localRoot}/p9/project.json`;
    const nodes = Array.from({ length: count }, (_, i) => ({ id: `n${i}`, type: 'text', x: i, y: 0 }));
    const onDisk = { ...emptyProjectSnapshot(), nodes };
    bridge!.fs.write(`${localRoot}/_mivo_studio_meta.json`, JSON.stringify({ projects: [{ id: 'p9', name: 'Disk' }], currentProjectId: 'p9', version: '2.8.1' }));
    await window.__MIVO_BRIDGE__!.invoke('authorize_path', { path: localRoot });
    await window.__MIVO_BRIDGE__!.invoke('write_project_file_atomic', { path, content: JSON.stringify(onDisk) });
    // The add's journal line is on disk; the kill came before web storage said so.
    noteLoadedCopy('p9', onDisk);
    const adds = Array.from({ length: 6 }, (_, i) => ({ id: i === 5 ? 'added' : `a${i}`, type: 'text', x: 0, y: 9 }));
    await overflowRecoveryCopy({}, 'p9', { ...onDisk, nodes: [...nodes, ...adds] }, 99);
    localStorage.removeItem('mivo_ai_studio_project_save_clock');
    await recoveryCopyKept('p9');
    resetRecoveryFilesForTests();
    const { result } = await mountStore();
    await waitFor(() => expect(result.current.projectData.p9.nodes.at(-1)?.id).toBe('added'));
    await waitFor(() => expect(JSON.parse(bridge!.fs.readText(path)).nodes.at(-1).id).toBe('added'));
  });

  it('two creations started together both stay, with distinct ids, in the list and the meta file', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    const { result } = await mountStore();
    let ids: string[] = [];
    await act(async () => {
      ids = (await Promise.all([result.current.createProject('A'), result.current.createProject('B')])).map((r) => r.id);
    });
    expect(new Set(ids).size).toBe(2);
    expect(result.current.projects.map((p) => p.id)).toEqual(['1', ...ids]);
    await waitFor(() => expect(JSON.parse(bridge!.fs.readText(`${localRoot}/_mivo_studio_meta.json`)).projects.map((p: { id: string }) => p.id)).toEqual(['1', ...ids]));
    // Two deletions started together: neither project comes back.
    await act(async () => {
      await Promise.all(ids.map((id) => result.current.deleteProject(id)));
    });
    expect(result.current.projects.map((p) => p.id)).toEqual(['1']);
  });

  it('writes each change of the list once it is whole: every meta file names a current project of its list', async () => {
    const metas: { projects: { id: string }[]; currentProjectId: string }[] = [];
    const bridgeOf = window.__MIVO_BRIDGE__!;
    const invoke = bridgeOf.invoke.bind(bridgeOf);
    bridgeOf.invoke = (cmd: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
      if (cmd === 'plugin:fs|write_file' && String(options?.headers?.path).endsWith('_mivo_studio_meta.json')) metas.push(JSON.parse(new TextDecoder().decode(args as Uint8Array)));
      return invoke(cmd, args, options);
    };
    const { result } = await mountStore();
    let id = '';
    await act(async () => {
      id = (await result.current.createProject('B')).id;
    });
    act(() => result.current.renameProject(id, 'C'));
    await act(async () => {
      await result.current.deleteProject(id);
    });
    await waitFor(() => expect(metas.at(-1)?.projects.map((p) => p.id)).toEqual(['1']));
    expect(metas.length).toBeGreaterThan(2);
    for (const meta of metas) expect(meta.projects.map((p) => p.id)).toContain(meta.currentProjectId);
  });

  it('rolls back a created project whose files cannot be written', async () => {
    const { result } = await mountStore();
    expect(result.current.saveStatus).toBe('idle');
    bridge!.fail('write_project_file_atomic', '无法创建工程临时文件：只读');
    await act(async () => {
      await expect(result.current.createProject('Doomed')).rejects.toBe('无法创建工程临时文件：只读');
    });
    expect(result.current.projects.map((p) => p.id)).toEqual(['1']);
    expect(result.current.currentProjectId).toBe('1');
    const created = bridge!.calls.find((c) => c.cmd === 'write_project_file_atomic')!;
    expect(bridge!.fs.exists(String(created.args.path).replace(/\/project\.json$/, ''))).toBe(false);
  });
});

describe('choosing a save folder that holds projects', () => {
  const W = '/data/W';
  const user = snap('user-work');
  const metaOf = (folder: string) => JSON.parse(bridge!.fs.readText(`${folder}/_mivo_studio_meta.json`)) as { projects: { id: string; name: string }[]; currentProjectId: string };
  const nodeOf = (path: string) => (JSON.parse(bridge!.fs.readText(path)) as { nodes: { id: string }[] }).nodes[0]?.id;
  beforeEach(() => {
    bridge = installFakeBridge();
    // The user's folder: their project under the id every new installation gives its first one.
    bridge.fs.write(`${W}/_mivo_studio_meta.json`, JSON.stringify({ projects: [{ id: '1', name: '我的项目' }, { id: 'project-7', name: '旧作' }], currentProjectId: '1', version: '2.8.1' }));
    bridge.fs.write(`${W}/1/project.json`, JSON.stringify(user, null, 2));
    bridge.fs.write(`${W}/project-7/project.json`, JSON.stringify(snap('old-work'), null, 2));
  });
  async function choose(result: { current: ReturnType<typeof useProjectStore> }, folder = W) {
    bridge!.dialogs.push(folder);
    const chosen = await chooseSaveFolder();
    await act(() => result.current.joinSaveFolder(chosen!));
    await waitFor(() => expect(result.current.saveStatus).not.toBe('saving'));
  }

  it.each([
    // A blank canvas is not carried: the folder's project opens in its place.
    ['a blank canvas', null, '1', ['1', 'project-7']],
    // The canvas shown goes on under a new id; the folder's project keeps its own.
    ['a canvas of its own', snap('mine'), 'new', ['1', 'project-7', 'new']],
  ])('under the id of %s: the folder\'s project stays, listed and untouched', async (_label, page, current, listed) => {
    if (page) localStorage.setItem('mivo_ai_studio_project_data', JSON.stringify({ 1: page }));
    const { result } = await mountStore();
    const before = bridge!.fs.readText(`${W}/1/project.json`);
    await choose(result);
    expect((await getStorageLocation()).absoluteBasePath).toBe(W);
    const id = result.current.currentProjectId;
    expect(current === 'new' ? /^project-\d+$/.test(id) : id === current).toBe(true);
    const ids = listed.map((x) => (x === 'new' ? id : x));
    expect(result.current.projects.map((e) => e.id)).toEqual(ids);
    expect(result.current.projectData[id].nodes[0]?.id).toBe(page ? 'mine' : 'user-work');
    await waitFor(() => expect(metaOf(W).projects.map((e) => e.id)).toEqual(ids));
    // An edit and its save reach the project shown, never the folder's other one.
    await act(() => result.current.saveProjectSnapshot(id, { ...result.current.projectData[id], nodes: [...result.current.projectData[id].nodes, { id: 'added', type: 'text', x: 0, y: 0 }] }));
    if (page) expect(bridge!.fs.readText(`${W}/1/project.json`)).toBe(before);
    else expect(nodeOf(`${W}/1/project.json`)).toBe('user-work');
    expect(nodeOf(`${W}/${id}/project.json`)).toBe(page ? 'mine' : 'user-work');
    expect(nodeOf(`${W}/project-7/project.json`)).toBe('old-work');
    expect((bridge!.fs as unknown as { list(p: string): { name: string }[] }).list(`${W}/1`).map((e) => e.name).filter((n) => n.startsWith('project.json.outside-'))).toEqual([]);
  });

  it('a password set on the canvas shown goes with it to its new id', async () => {
    localStorage.setItem('mivo_ai_studio_project_data', JSON.stringify({ 1: snap('mine') }));
    localStorage.setItem('mivo_ai_studio_project_locks', JSON.stringify({ 1: { passwordHash: 'ab', salt: 'cd', iterations: 1, updatedAt: 1 } }));
    const { result } = await mountStore();
    await choose(result);
    expect(Object.keys(JSON.parse(localStorage.getItem('mivo_ai_studio_project_locks')!))).toEqual([result.current.currentProjectId]);
    expect(result.current.currentProjectId).not.toBe('1');
  });

  it('a folder whose projects have other ids: they join the list and the canvas shown stays', async () => {
    bridge!.fs.write(`${W}/_mivo_studio_meta.json`, JSON.stringify({ projects: [{ id: 'project-7', name: '旧作' }], currentProjectId: 'project-7', version: '2.8.1' }));
    bridge!.fs.remove(`${W}/1`, true);
    localStorage.setItem('mivo_ai_studio_project_data', JSON.stringify({ 1: snap('mine') }));
    const { result } = await mountStore();
    await choose(result);
    expect(result.current.currentProjectId).toBe('1');
    await waitFor(() => expect(metaOf(W).projects.map((e) => e.id)).toEqual(['project-7', '1']));
    await act(() => result.current.saveProjectSnapshot('1', snap('mine-2')));
    expect([nodeOf(`${W}/1/project.json`), nodeOf(`${W}/project-7/project.json`)]).toEqual(['mine-2', 'old-work']);
  });

  it('the folder the page saves to, chosen again, is its own: no id changes', async () => {
    localStorage.setItem('mivo_ai_studio_save_path', W);
    bridge!.fs.remove(`${W}/1`, true);
    const { result } = await mountStore();
    await act(() => result.current.saveProjectSnapshot('1', snap('mine')));
    await act(() => result.current.saveProjectSnapshot('1', snap('mine-2')));
    await choose(result);
    expect(result.current.currentProjectId).toBe('1');
    expect(result.current.projectData['1'].nodes[0].id).toBe('mine-2');
  });

  it('another project of the page under an id the folder holds is read from the folder when opened', async () => {
    localStorage.setItem('mivo_ai_studio_projects', JSON.stringify([{ id: 'p2', name: 'mine' }, { id: 'project-7', name: 'page' }]));
    localStorage.setItem('mivo_ai_studio_current_project', 'p2');
    localStorage.setItem('mivo_ai_studio_project_data', JSON.stringify({ p2: snap('mine'), 'project-7': snap('page-copy') }));
    const { result } = await mountStore();
    await choose(result);
    expect(result.current.currentProjectId).toBe('p2');
    expect(result.current.projectData['project-7']).toBeUndefined();
    let opened: { data: { nodes: { id: string }[] } | null } | undefined;
    await act(async () => {
      opened = await result.current.switchProject('project-7');
    });
    expect(opened!.data!.nodes[0].id).toBe('old-work');
    expect(result.current.projects.map((e) => e.id)).toEqual(['1', 'project-7', 'p2']);
  });
});
