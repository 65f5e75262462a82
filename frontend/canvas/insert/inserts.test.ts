import { describe, expect, it, vi } from 'vitest';
import { readAppLogs } from '../../shell/appLog';
import type { ImportedMedia } from '../../store/media/mediaImport';
import { mediaKindOf } from '../../store/media/mediaKinds';
import { createMediaNode, dayStamp } from '../graph/factories';
import { nodeSizeDefaults, type CanvasNodeRecord, type GraphInsertion, type HistoryItem } from '../graph/records';
import { backgroundRetryHint, createCanvasInserts, historyItemFilePath, type InsertWorkspace } from './canvasInserts';
import { buildMediaLogDetails } from './logDetails';
import { registerBuiltinNodeKinds } from '../../nodes/kinds';

registerBuiltinNodeKinds();

const texts: Record<string, string> = {
  mediaImportFailed: '媒体导入失败',
  mediaImportUnsupported: '不支持的媒体类型',
  mediaImportReadFailed: '无法读取源文件',
  mediaImportWriteFailed: '素材写入失败',
};

function imported(name: string, relativePath: string): ImportedMedia {
  return {
    type: mediaKindOf(name) as ImportedMedia['type'],
    relativePath,
    resolvedUrl: relativePath,
    previewUrl: null,
    renderProbe: 'disk',
    mimeType: 'image/png',
    name,
    width: 640,
    height: 640,
    aspectRatio: '1:1',
    sizeBytes: 10,
    previewStatus: 'ready',
  };
}

/** A canvas 1000 x 800 at the window's origin, world = screen. */
function workspace(over: Partial<InsertWorkspace> = {}) {
  let nodes: readonly CanvasNodeRecord[] = [];
  let projectId = 'p1';
  const commits: { label: string; insertion: GraphInsertion }[] = [];
  const toasts: string[] = [];
  const ws: InsertWorkspace = {
    currentProjectId: () => projectId,
    nodes: () => nodes,
    setNodes: (u) => (nodes = u(nodes)),
    sizes: nodeSizeDefaults(1),
    resolveCanvasPoint: (x, y) => ({ clientX: x, clientY: y, worldX: x, worldY: y, isInsideCanvas: x >= 0 && x <= 1000 && y >= 0 && y <= 800, rect: { left: 0, top: 0, right: 1000, bottom: 800, width: 1000, height: 800 } }),
    canvasRect: () => ({ left: 0, top: 0, width: 1000, height: 800 }),
    getViewportCenterWorld: () => ({ x: 500, y: 400 }),
    constrainNodeToViewport: (x, y) => ({ x, y }),
    commitGraphInsertSafely: async (label, build, options) => {
      try {
        const insertion = await build();
        if (!insertion?.nodes.length) throw new Error('no nodes');
        nodes = [...nodes, ...insertion.nodes];
        commits.push({ label, insertion });
        return insertion;
      } catch (e) {
        options?.onError?.(e);
        if (!options?.suppressToast) toasts.push(options?.errorMessage || '创建节点失败');
        return undefined;
      }
    },
    runGuarded: async (_label, action, options) => {
      try {
        return await action();
      } catch (e) {
        options?.onError?.(e);
        return null;
      }
    },
    createRenderableImportedNode: (m, x, y, name, prompt) => createMediaNode(m as never, x, y, 320, 180, 144, name, prompt),
    showToast: (t) => toasts.push(t),
    t: (k) => texts[k] ?? k,
    logDetails: (f) => buildMediaLogDetails(f, { projectId, saveMode: 'disk', savePathPresent: false }),
    localPreview: (file) => ({ ...imported(file.name, `blob:preview/${file.name}`), width: 320, height: 180 }),
    readDocument: async (file) => new TextEncoder().encode(`text of ${file.name}`),
    ...over,
  };
  return {
    ws,
    inserts: createCanvasInserts(() => ws),
    commits,
    toasts,
    nodes: () => nodes,
    switchProject: (id: string) => (projectId = id),
  };
}

const png = (name: string) => new File([new Uint8Array([1])], name, { type: 'image/png' });

describe('dropped files', () => {
  it('five images become one batch on the grid, previews first, stored media after the import', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const importMedia = vi.fn(async (_p: string, source: { file?: File }) => {
      await gate;
      return imported(source.file!.name, `assets/images/${source.file!.name}`);
    });
    const w = workspace({ importMedia: importMedia as never });
    const files = ['a.png', 'b.png', 'c.png', 'd.png', 'e.png'].map(png);
    expect(await w.inserts.handleCanvasDrop(files, 500, 400, null, 'files')).toBe(true);
    expect(w.commits).toHaveLength(1);
    const batch = w.commits[0].insertion;
    expect(w.commits[0].label).toBe('insert window drop batch');
    expect(batch.selectedIds).toEqual(batch.nodes.map((n) => n.id));
    expect(batch.nodes.map((n) => [n.x, n.y])).toEqual([
      [500 - 508.5, 400 - 135.6],
      [500 - 169.5, 400 - 135.6],
      [500 + 169.5, 400 - 135.6],
      [500 + 508.5, 400 - 135.6],
      [500 - 508.5, 400 + 135.6],
    ]);
    const stamp = dayStamp(new Date());
    expect(batch.nodes.map((n) => n.name)).toEqual([1, 2, 3, 4, 5].map((i) => `image ${stamp}-${i}`));
    expect(w.nodes().every((n) => String(n.content).startsWith('blob:') && n.autoFitImageOnLoad)).toBe(true);
    expect(importMedia).toHaveBeenCalledWith('p1', { kind: 'file', file: files[0] }, { x: 500, y: 400 }, 'window-drop-background', { localFirst: true });

    release();
    await vi.waitFor(() => expect(w.nodes().every((n) => String(n.content).startsWith('assets/images/'))).toBe(true), { timeout: 60_000 });
    const first = w.nodes()[0];
    expect(first).toMatchObject({ name: `image ${stamp}-1`, x: 500 - 508.5, content: 'assets/images/a.png', aspectRatio: '1:1', mediaSizeBytes: 10 });
    expect(first).not.toHaveProperty('autoFitImageOnLoad');
  });

  it('an import that ends after a project switch changes nothing and logs a warning', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const w = workspace({ importMedia: (async () => (await gate, imported('a.png', 'assets/images/a.png'))) as never });
    await w.inserts.handleCanvasDrop([png('a.png')], 10, 10, null, 'files');
    w.switchProject('p2');
    release();
    await vi.waitFor(() => expect(readAppLogs().some((e) => e.message === 'Background import completed after project switch: a.png')).toBe(true), { timeout: 60_000 });
    expect(w.nodes()[0].content).toBe('blob:preview/a.png');
  });

  it('a failed background import keeps the preview and says so', async () => {
    const w = workspace({ importMedia: (async () => Promise.reject(new Error('disk full'))) as never });
    await w.inserts.handleCanvasDrop([png('a.png')], 10, 10, null, 'files');
    await vi.waitFor(() => expect(w.toasts).toEqual([`素材写入失败${backgroundRetryHint}`]), { timeout: 60_000 });
    expect(w.nodes()[0].content).toBe('blob:preview/a.png');
  });

  it('refuses unsupported files, and drops outside the canvas land at the view centre', async () => {
    const w = workspace({ importMedia: (async () => imported('a.png', 'assets/images/a.png')) as never });
    expect(await w.inserts.handleCanvasDrop([new File(['x'], 'a.zip')], 10, 10, null, 'files')).toBe(false);
    expect(w.toasts).toEqual(['不支持的媒体类型']);
    expect(w.commits).toHaveLength(0);
    expect(await w.inserts.handleCanvasDrop([png('a.png')], 1500, 10, null, 'files')).toBe(true);
    expect(w.commits[0].insertion.nodes[0]).toMatchObject({ x: 500, y: 400 });
  });

  it('text documents are added after the media, as their own selected batch', async () => {
    const w = workspace({ importMedia: (async () => imported('a.png', 'assets/images/a.png')) as never });
    await w.inserts.handleCanvasDrop([new File(['x'], 'notes.txt', { type: 'text/plain' }), png('a.png')], 500, 400, null, 'files');
    await vi.waitFor(() => expect(w.commits).toHaveLength(2), { timeout: 60_000 });
    expect(w.commits.map((c) => c.label)).toEqual(['insert window drop batch', 'insert window drop text batch']);
    expect(w.commits[0].insertion.nodes[0]).toMatchObject({ type: 'image', x: 669.5 });
    expect(w.commits[1].insertion.nodes[0]).toMatchObject({ type: 'text', x: 330.5, y: 400, name: 'notes', content: 'text of notes.txt' });
  });
});

describe('dropped payloads', () => {
  it('a text payload becomes a text node at the drop point', async () => {
    const w = workspace();
    expect(await w.inserts.handleCanvasDrop([], 200, 300, JSON.stringify({ type: 'text', content: '你好', nodeName: '标题' }), 'dataTransfer')).toBe(true);
    expect(w.commits[0]).toMatchObject({ label: 'insert dropped text node', insertion: { nodes: [{ type: 'text', x: 200, y: 300, content: '你好', name: '标题' }] } });
  });

  it('a payload dropped outside the canvas lands at its centre', async () => {
    const w = workspace();
    await w.inserts.handleCanvasDrop([], 1500, 300, JSON.stringify({ type: 'text', content: 'x' }), 'dataTransfer');
    expect(w.commits[0].insertion.nodes[0]).toMatchObject({ x: 500, y: 400 });
  });

  it.each([
    ['a 3d payload', JSON.stringify({ type: '3d', content: 'x' })],
    ['unreadable text', '{not json'],
    ['a local path from outside the app', JSON.stringify({ type: 'image', content: '/home/me/secret.png' })],
  ])('%s is refused with a toast', async (_name, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const importMedia = vi.fn();
    const w = workspace({ importMedia: importMedia as never });
    expect(await w.inserts.handleCanvasDrop([], 200, 300, text, 'dataTransfer')).toBe(false);
    expect(w.toasts).toEqual(['媒体导入失败']);
    expect(importMedia).not.toHaveBeenCalled();
  });

  it('a media payload carries its model ids onto the node', async () => {
    const w = workspace({ importMedia: (async () => imported('x.png', 'https://cdn/x.png')) as never });
    const payload = { type: 'image', content: 'https://cdn/x.png', nodeName: '猫', modelId: 'm1', historyModelUnavailable: false };
    expect(await w.inserts.handleCanvasDrop([], 200, 300, JSON.stringify(payload), 'dataTransfer')).toBe(true);
    expect(w.commits[0].insertion.nodes[0]).toMatchObject({ type: 'image', name: '猫', generationModelId: 'm1', historyModelUnavailable: false });
  });
});

describe('inserts whose import ends after a project switch', () => {
  it.each<[string, (w: ReturnType<typeof workspace>) => Promise<unknown>]>([
    ['a media payload', (w) => w.inserts.handleCanvasDrop([], 200, 300, JSON.stringify({ type: 'image', content: 'https://cdn/x.png' }), 'dataTransfer')],
    ['a library asset', (w) => w.inserts.runAssetInsert({ id: 'a', name: 'x.png', type: 'image', data: 'https://cdn/x.png' })],
  ])('%s adds nothing to the other project', async (_name, run) => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const w = workspace({ importMedia: (async () => (await gate, imported('x.png', 'assets/images/x.png'))) as never });
    const pending = run(w);
    w.switchProject('p2');
    release();
    await pending;
    expect(w.commits).toHaveLength(0);
    expect(w.nodes()).toHaveLength(0);
  });
});

describe('history entries', () => {
  const entry = (over: Partial<HistoryItem>): HistoryItem => ({ id: '1', type: 'text', content: '文本', nodeName: 'n', timestamp: 1, ...over });

  it.each([
    [{}, true],
    [{ modelId: 'gpt' }, false],
  ])('a text entry %j gives historyModelUnavailable %s', async (over, expected) => {
    const w = workspace();
    expect(await w.inserts.applyHistoryItemToCanvas(entry(over))).toBe(true);
    expect(w.commits[0].insertion.nodes[0]).toMatchObject({ type: 'text', x: 500, y: 400, historyModelUnavailable: expected });
  });

  it.each([
    ['assets/images/a.png', '/w/p1', '/w/p1/assets/images/a.png'],
    ['assets/images/a.png', null, null],
    ['assets/../../etc/passwd', '/w/p1', null],
    ['assets\\..\\x.png', '/w/p1', null],
    ['/home/me/a.png', '/w/p1', '/home/me/a.png'],
    ['C:\\Users\\a.png', null, 'C:\\Users\\a.png'],
    ['\\\\server\\share\\a.png', null, '\\\\server\\share\\a.png'],
    ['https://cdn/a.png', '/w/p1', null],
    ['browser-media://x', '/w/p1', null],
  ])('file of %s in %s is %s', (content, folder, expected) => expect(historyItemFilePath(content, folder)).toBe(expected));

  it.each<[string, Partial<InsertWorkspace>, Partial<HistoryItem>, string[]]>([
    ['browser build', { inDesktop: () => false }, { type: 'image' }, ['网页版历史素材没有可定位的本地文件；它保存在当前浏览器或在线地址中']],
    ['text entry', { inDesktop: () => true }, { type: 'text' }, ['这是画布内的文字历史，没有独立素材文件']],
    ['web address', { inDesktop: () => true }, { type: 'image', content: 'https://cdn/a.png' }, ['该记录引用在线或缓存素材，没有可在文件管理器中选中的本地原文件']],
    ['command refusal', { inDesktop: () => true, projectFolder: () => '/w/p1', reveal: () => Promise.reject('文件不存在：x') }, { type: 'image', content: 'assets/images/a.png' }, ['文件不存在：x']],
    ['failure without a text', { inDesktop: () => true, projectFolder: () => '/w/p1', reveal: () => Promise.reject({ code: 5 }) }, { type: 'image', content: 'assets/images/a.png' }, ['无法定位素材文件']],
    ['revealed', { inDesktop: () => true, projectFolder: () => '/w/p1', reveal: async () => undefined }, { type: 'image', content: 'assets/images/a.png' }, []],
  ])('reveal: %s', async (_name, over, item, toasts) => {
    const w = workspace(over);
    await w.inserts.revealHistoryItem(entry(item));
    expect(w.toasts).toEqual(toasts);
  });
});

describe('library assets', () => {
  it('a failing media asset insert toasts the import message', async () => {
    const w = workspace({ importMedia: (async () => Promise.reject(new Error('disk full'))) as never });
    await w.inserts.runAssetInsert({ id: 'a', name: 'x.png', type: 'image', data: 'assets/images/x.png' });
    expect(w.toasts.at(-1)).toBe('素材写入失败');
    expect(w.commits).toHaveLength(0);
  });

  it('a media asset keeps its name with the extension', async () => {
    const w = workspace({ importMedia: (async () => imported('x.png', 'assets/images/x.png')) as never });
    await w.inserts.runAssetInsert({ id: 'a', name: 'x.png', type: 'image', data: 'assets/images/x.png' });
    expect(w.commits[0]).toMatchObject({ label: 'insert asset media node', insertion: { nodes: [{ name: 'x.png', x: 500, y: 400 }] } });
  });
});
