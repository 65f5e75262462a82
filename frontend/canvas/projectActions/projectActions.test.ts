import { describe, expect, it, vi } from 'vitest';
import { emptyProjectSnapshot } from '../../store/snapshot';
import { createAfterSavingCurrent, openExportFolder, reselectExportPath, saveBeforeOpenFailed, showCreatedProject, type ExportFolderDeps, type ProjectLoadTarget } from './useProjectActions';
import { registerBuiltinNodeKinds } from '../../nodes/kinds';

registerBuiltinNodeKinds();

function folderDeps(over: Partial<ExportFolderDeps> = {}) {
  const toasts: string[] = [];
  const labels: string[] = [];
  const deps: ExportFolderDeps = {
    pickExportFolder: async () => '/home/me/exports',
    getExportPath: () => '/home/me/exports',
    openFolder: async () => undefined,
    setExportPathLabel: (l) => labels.push(l),
    showToast: (t) => toasts.push(t),
    ...over,
  };
  return { deps, toasts, labels };
}

describe('media export folder', () => {
  it.each<[string, Partial<ExportFolderDeps>, string[], string[]]>([
    ['chosen', {}, ['/home/me/exports'], ['媒体导出目录已更新']],
    ['cancelled or browser', { pickExportFolder: async () => null }, [], []],
    ['refused with a message', { pickExportFolder: () => Promise.reject(new Error('不能选择系统根目录，请选择一个普通文件夹')) }, [], ['导出目录不可用：不能选择系统根目录，请选择一个普通文件夹']],
    ['refused with plain text', { pickExportFolder: () => Promise.reject('denied') }, [], ['导出目录不可用']],
  ])('choose: %s', async (_name, over, labels, toasts) => {
    const f = folderDeps(over);
    const stop = vi.fn();
    await reselectExportPath(f.deps, { stopPropagation: stop });
    expect(stop).toHaveBeenCalled();
    expect(f.labels).toEqual(labels);
    expect(f.toasts).toEqual(toasts);
  });

  it.each<[string, Partial<ExportFolderDeps>, string[]]>([
    ['opened', {}, []],
    ['none chosen yet', { getExportPath: () => null }, ['请先选择媒体导出目录']],
    ['native refusal arrives as text', { openFolder: () => Promise.reject('打开目录失败：x') }, ['无法打开导出目录']],
    ['error object', { openFolder: () => Promise.reject(new Error('gone')) }, ['无法打开导出目录：gone']],
  ])('open: %s', async (_name, over, toasts) => {
    const f = folderDeps(over);
    await openExportFolder(f.deps);
    expect(f.toasts).toEqual(toasts);
  });
});

describe('an opened project replaces the canvas', () => {
  function target() {
    const calls: Record<string, unknown> = {};
    const t: ProjectLoadTarget = {
      nodesRef: { current: [] },
      edgesRef: { current: [] },
      currentProjectIdRef: { current: 'old' },
      viewportProjectIdRef: { current: 'old' },
      setPendingViewport: (v) => (calls.viewport = v),
      setNodes: (n) => (calls.nodes = n),
      setEdges: (e) => (calls.edges = e),
      setHistoryItems: (h) => (calls.history = h),
      setProjectModelPreferences: (p) => (calls.prefs = p),
      clearCanvasInteraction: (ids) => (calls.selection = ids),
      resetView: () => (calls.reset = true),
    };
    return { t, calls };
  }

  it('with names normalised, an empty selection and the stored view pending', () => {
    const { t, calls } = target();
    const data = { ...emptyProjectSnapshot(), nodes: [{ id: 'a', type: 'image', x: 0, y: 0, name: '' }], viewport: { zoom: 2, centerX: 5, centerY: 6 } };
    showCreatedProject(t, 'project-9', data);
    expect(t.currentProjectIdRef.current).toBe('project-9');
    expect(t.viewportProjectIdRef.current).toBe('project-9');
    expect((calls.nodes as { name: string }[])[0].name).toMatch(/^image \d{4}-1$/);
    expect(t.nodesRef.current).toBe(calls.nodes);
    expect(calls).toMatchObject({ viewport: { zoom: 2, centerX: 5, centerY: 6 }, selection: [], reset: true, history: [] });
  });

  it('without a stored view shows zoom 1 at the origin', () => {
    const { t, calls } = target();
    showCreatedProject(t, 'p', { nodes: [], edges: [] } as never);
    expect(calls.viewport).toEqual({ zoom: 1, centerX: 0, centerY: 0 });
    expect(calls).not.toHaveProperty('prefs');
  });
});

describe('opening a file or folder as a new project', () => {
  // A store that runs the builder and then makes the new project current, as the real one does.
  const store = (log: string[]) => async (name: string, init?: (id: string) => unknown) => {
    const data = init ? await init('project-9') : emptyProjectSnapshot();
    log.push(`current ${name}`);
    return { id: 'project-9', data: data as never };
  };

  it('saves the current project again once the media are copied, before the new one becomes current', async () => {
    const log: string[] = [];
    const create = createAfterSavingCurrent(store(log), async () => (log.push('save current'), true));
    await create('猫', async () => (log.push('copy media'), emptyProjectSnapshot()));
    expect(log).toEqual(['copy media', 'save current', 'current 猫']);
  });

  it('opens nothing when that save fails', async () => {
    const log: string[] = [];
    const create = createAfterSavingCurrent(store(log), async () => false);
    await expect(create('猫', async () => emptyProjectSnapshot())).rejects.toThrow(saveBeforeOpenFailed);
    expect(log).toEqual([]);
  });
});
