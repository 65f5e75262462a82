import { renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultSizers, nodeSizeDefaults, type CanvasEdgeRecord, type CanvasNodeRecord, type GraphInsertion, type HistoryItem } from '../graph/records';
import { useDerivedMedia, type DerivedMediaWorkspace } from './useDerivedMedia';

const imports: Array<{ resolve: (v: unknown) => void; name: string }> = [];
vi.mock('../../store/media/browserMediaStore', async (orig) => ({
  ...(await orig<object>()),
  putBrowserMedia: vi.fn(async (_b: Blob, name: string) => `browser-media://${name}`),
}));
vi.mock('../../store/media/mediaImport', async (orig) => ({
  ...(await orig<object>()),
  importMediaAsset: vi.fn(
    (_p: string, source: { file: File }) => new Promise((resolve) => imports.push({ resolve, name: source.file.name })),
  ),
}));

const storage = vi.hoisted(() => ({ active: false }));
vi.mock('../../store/storageLocation', async (orig) => ({ ...(await orig<object>()), isFileStorageActive: () => storage.active }));
vi.mock('../../store/projectFiles', async (orig) => ({
  ...(await orig<object>()),
  writeProjectAsset: vi.fn(async (_p: string, name: string) => `assets/images/${name}.png`),
}));

function setup(initial: CanvasNodeRecord[], over: Partial<DerivedMediaWorkspace> = {}) {
  const state = { nodes: initial as readonly CanvasNodeRecord[], edges: [] as readonly CanvasEdgeRecord[], history: [] as readonly HistoryItem[], selection: [] as string[], toasts: [] as string[], assets: [] as unknown[] };
  const nodesRef = { current: state.nodes };
  const ws: DerivedMediaWorkspace = {
    nodesRef,
    currentProjectIdRef: { current: 'p1' },
    placement: () => ({ sizes: nodeSizeDefaults(1), ...defaultSizers, constrain: (x, y) => ({ x, y }) }),
    commitGraphInsertSafely: async (_label, build, options) => {
      try {
        const ins = (await build()) as GraphInsertion | null;
        if (!ins?.nodes.length) throw new Error('none');
        nodesRef.current = state.nodes = [...state.nodes, ...ins.nodes];
        state.selection = ins.selectedIds ?? ins.nodes.map((n) => n.id);
        return ins;
      } catch {
        if (!options?.suppressToast) state.toasts.push(options?.errorMessage ?? '创建节点失败');
        return undefined;
      }
    },
    pushUndoSnapshot: () => undefined,
    setNodes: (u) => (nodesRef.current = state.nodes = u(nodesRef.current)),
    updateEdges: (u) => (state.edges = u(state.edges)),
    select: (ids) => (state.selection = ids),
    setHistoryItems: (u) => (state.history = u(state.history)),
    addLibraryAsset: (a) => state.assets.push(a),
    showToast: (t) => state.toasts.push(t),
    ...over,
  };
  const { result } = renderHook(() => useDerivedMedia(ws));
  return { handlers: result.current, state, ws };
}

const video: CanvasNodeRecord = { id: 'v', type: 'video', x: 0, y: 0, width: 320, height: 180, name: '海边', content: 'assets/videos/a.mp4' };

beforeEach(() => {
  imports.length = 0;
  URL.createObjectURL = vi.fn(() => 'blob:edit');
  URL.revokeObjectURL = vi.fn();
});

describe('derived media handlers', () => {
  it('a still frame adds an image node, keeps the video selected and draws no edge', async () => {
    const { handlers, state } = setup([video]);
    expect(await handlers.onCreateStillFrame('v', { dataUrl: 'data:image/png;base64,AA', width: 1280, height: 720 })).toBe(true);
    expect(state.nodes[1]).toMatchObject({ type: 'image', name: '海边 静帧', content: 'data:image/png;base64,AA' });
    expect(state.selection).toEqual(['v']);
    expect(state.edges).toEqual([]);
    expect(await handlers.onCreateStillFrame('missing', { dataUrl: 'x', width: 1, height: 1 })).toBe(false);
    expect(state.toasts).toEqual([]);
  });

  it('a clip adds its node, an edge, a history entry, a library entry and a toast', async () => {
    const trim = vi.fn(async () => ({ relativePath: 'assets/videos/video_clip_1_abcdef.mp4', sizeBytes: 5, strategy: 'accurate-transcode' }));
    const { handlers, state } = setup([video], { trimVideoClip: trim });
    expect(await handlers.onCreateVideoClip('v', { startSeconds: 1, endSeconds: 3 })).toBe(true);
    expect(trim).toHaveBeenCalledWith('p1', 'assets/videos/a.mp4', 1, 3);
    const clip = state.nodes[1];
    expect(clip).toMatchObject({ type: 'video', name: '海边 片段', content: 'assets/videos/video_clip_1_abcdef.mp4' });
    expect(state.selection).toEqual([clip.id]);
    expect(state.edges).toMatchObject([{ source: 'v', target: clip.id }]);
    expect(state.history).toMatchObject([{ type: 'video', content: 'assets/videos/video_clip_1_abcdef.mp4', nodeName: '海边 片段' }]);
    expect(state.assets).toMatchObject([{ type: 'video', data: 'assets/videos/video_clip_1_abcdef.mp4', projectId: 'p1', id: expect.stringMatching(/^asset_\d+_[0-9a-z]{4}$/) }]);
    expect(state.toasts).toEqual(['视频片段已生成新节点']);
  });

  it('a refused trim shows one message and changes nothing', async () => {
    const { handlers, state } = setup([video], { trimVideoClip: async () => Promise.reject(new Error('请至少保留 0.1 秒的视频片段')) });
    expect(await handlers.onCreateVideoClip('v', { startSeconds: 2, endSeconds: 2.05 })).toBe(false);
    expect(state.toasts).toEqual(['视频片段生成失败']);
    expect(state.nodes).toHaveLength(1);
    expect(state.edges).toEqual([]);
    expect(state.history).toEqual([]);
  });

  it('a clip that finishes after a project switch lands nowhere; one whose source was deleted gets no edge', async () => {
    let finish: () => void = () => undefined;
    const slowTrim = () =>
      new Promise<{ relativePath: string; sizeBytes: number; strategy: string }>((resolve) => {
        finish = () => resolve({ relativePath: 'assets/videos/video_clip_1_abcdef.mp4', sizeBytes: 5, strategy: 'accurate-transcode' });
      });
    const switched = setup([video], { trimVideoClip: slowTrim });
    const pending = switched.handlers.onCreateVideoClip('v', { startSeconds: 1, endSeconds: 3 });
    switched.ws.currentProjectIdRef.current = 'p2';
    finish();
    expect(await pending).toBe(false);
    expect(switched.state.nodes).toHaveLength(1);
    expect(switched.state.history).toEqual([]);
    expect(switched.state.toasts).toEqual(['视频片段生成失败']);

    const deleted = setup([video], { trimVideoClip: slowTrim });
    const running = deleted.handlers.onCreateVideoClip('v', { startSeconds: 1, endSeconds: 3 });
    deleted.ws.nodesRef.current = deleted.state.nodes = [];
    finish();
    expect(await running).toBe(true);
    expect(deleted.state.nodes).toMatchObject([{ type: 'video', name: '海边 片段' }]);
    expect(deleted.state.edges).toEqual([]);
  });

  it('a still frame written after a project switch is not inserted', async () => {
    storage.active = true;
    try {
      const { handlers, state, ws } = setup([video]);
      const pending = handlers.onCreateStillFrame('v', { dataUrl: 'data:image/png;base64,AA', width: 2, height: 2 });
      ws.currentProjectIdRef.current = 'p2';
      expect(await pending).toBe(false);
      expect(state.nodes).toHaveLength(1);
      ws.currentProjectIdRef.current = 'p1';
      expect(await handlers.onCreateStillFrame('v', { dataUrl: 'data:image/png;base64,AA', width: 2, height: 2 })).toBe(true);
      expect(state.nodes[1].content).toMatch(/^assets\/images\/video_still_\d+_[0-9a-z]{6}\.png$/);
    } finally {
      storage.active = false;
    }
  });

  it('a derived image joins the source by an edge and becomes the selection', () => {
    const image: CanvasNodeRecord = { id: 'i', type: 'image', x: 0, y: 0, content: 'a.png' };
    const { handlers, state } = setup([image]);
    expect(handlers.onCreateDerivedImage('i', { content: 'data:image/png;base64,AA', name: 'n 焦点编辑' })).toBe(true);
    expect(state.edges).toMatchObject([{ source: 'i', target: state.nodes[1].id }]);
    expect(state.selection).toEqual([state.nodes[1].id]);
    expect(handlers.onCreateDerivedImage('i', { content: '' })).toBe(false);
  });

  it('of two quick edits in place only the later import result is applied', async () => {
    const image: CanvasNodeRecord = { id: 'i', type: 'image', x: 0, y: 0, name: 'cat.final.png', content: 'assets/images/old.png' };
    const { handlers, state } = setup([image]);
    const blob = new Blob([new Uint8Array([1])], { type: 'image/png' });
    expect(await handlers.onCommitImageComposite('i', { blob, mimeType: 'image/png', width: 2, height: 2 })).toBe(true);
    expect(state.nodes[0].content).toMatch(/^browser-media:\/\/cat\.final-edited-\d+\.png$/);
    expect(state.history.map((h) => h.nodeName)).toEqual(['cat.final.png · 已编辑', 'cat.final.png · 编辑前']);
    expect(await handlers.onCommitImageComposite('i', { blob, mimeType: 'image/png', width: 2, height: 2 })).toBe(true);
    const second = state.nodes[0].content;
    expect(imports).toHaveLength(2);
    imports[0].resolve({ relativePath: 'assets/images/first.png', mimeType: 'image/png', previewStatus: 'ready' });
    await new Promise((r) => setTimeout(r, 0));
    expect(state.nodes[0].content).toBe(second);
    imports[1].resolve({ relativePath: 'assets/images/second.png', mimeType: 'image/png', previewStatus: 'ready', sizeBytes: 1 });
    await vi.waitFor(() => expect(state.nodes[0].content).toBe('assets/images/second.png'), { timeout: 60_000 });
    expect(await handlers.onCommitImageComposite('i', { blob: new Blob(['x'], { type: 'text/plain' }), mimeType: 'text/plain' })).toBe(false);
  });
});
