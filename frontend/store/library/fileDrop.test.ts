import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestBridge, installNodeBlob } from '../media/testing';
import { handleDesktopDrop, readDropContent, type DesktopFileDropOptions } from './fileDrop';
import { extractDocumentText } from './fileKinds';

installNodeBlob();

vi.mock('../media/mediaImport', async (original) => {
  const actual = await original<typeof import('../media/mediaImport')>();
  return {
    ...actual,
    importMediaAsset: vi.fn(async (_p: string, source: { path: string }) => {
      if (source.path.includes('broken')) throw 'read failed';
      return { type: 'image', relativePath: source.path, width: 320, height: 180, resolvedUrl: 'u', previewUrl: null, renderProbe: 'disk' };
    }),
  };
});

function workspace(over: Partial<DesktopFileDropOptions> = {}) {
  const batches: { label: string; nodes: Record<string, unknown>[]; selectedIds?: string[] }[] = [];
  const toasts: string[] = [];
  const options: DesktopFileDropOptions = {
    enabled: true,
    currentProjectId: 'p1',
    resolveShellClientPoint: (x, y) => ({ worldX: x, worldY: y, isInsideCanvas: x < 1000 }),
    constrainNodeToViewport: (x, y) => ({ x, y }),
    readTextNodeUploadContent: extractDocumentText,
    createRenderableImportedNode: (imported, x, y, name) => ({ id: name, type: imported.type, x, y, name }),
    createTextNode: (content, x, y, name) => ({ id: name, type: 'text', x, y, content, name }),
    commitGraphInsertSafely: async (label, producer) => {
      const made = await producer();
      batches.push({ label, ...made });
      return made;
    },
    getMediaImportMessage: () => '素材写入失败',
    showToast: (t) => toasts.push(t),
    buildMediaLogDetails: (d) => d,
    ...over,
  };
  return { options, batches, toasts };
}

afterEach(() => installTestBridge(null));

describe('desktop file drop', () => {
  it('inserts a text document and two pictures as one batch on the grid', async () => {
    installTestBridge({ read_external_file: () => Array.from(new TextEncoder().encode('分镜文本')) });
    const { options, batches, toasts } = workspace();
    await handleDesktopDrop({ paths: ['/u/notes.txt', '/u/a.png', '/u/b.PNG'], position: { x: 500, y: 400 } }, options);
    expect(batches).toHaveLength(1);
    expect(batches[0].nodes.map((n) => [n.type, n.x, n.y, n.name])).toEqual([
      ['text', 500 - 339, 400, 'notes'],
      ['image', 500, 400, 'a'],
      ['image', 500 + 339, 400, 'b'],
    ]);
    expect(batches[0].nodes[0].content).toBe('分镜文本');
    expect(batches[0].selectedIds).toEqual(['notes', 'a', 'b']);
    expect(toasts).toEqual([]);
  });

  it.each([
    ['only PDFs', ['/u/a.pdf', '/u/b.PDF'], { x: 10, y: 10 }],
    ['outside the canvas', ['/u/a.png'], { x: 2000, y: 10 }],
  ])('ignores %s silently', async (_name, paths, position) => {
    const { options, batches, toasts } = workspace();
    await handleDesktopDrop({ paths, position }, options);
    expect([batches, toasts]).toEqual([[], []]);
  });

  it('inserts the others, then shows one message for the first failure', async () => {
    installTestBridge({ read_external_file: () => Array.from(new TextEncoder().encode('not a zip')) });
    const { options, batches, toasts } = workspace();
    await handleDesktopDrop({ paths: ['/u/a.png', '/u/bad.docx', '/u/broken.png'], position: { x: 0, y: 0 } }, options);
    expect(batches[0].nodes.map((n) => n.name)).toEqual(['a']);
    expect(toasts).toEqual(['素材写入失败']);
  });

  it('inserts nothing when the project changed meanwhile, or while blocked', async () => {
    const { options, batches } = workspace();
    await handleDesktopDrop({ paths: ['/u/a.png'], position: { x: 0, y: 0 } }, options, () => 'p2');
    await handleDesktopDrop({ paths: ['/u/a.png'], position: { x: 0, y: 0 } }, { ...options, isDropBlocked: () => true });
    expect(batches).toEqual([]);
  });
});

describe('browser drop content', () => {
  const file = new File(['x'], 'a.png', { type: 'image/png' });
  it('reads files, the payload, and the library item in flight', () => {
    const dragging = { type: 'image' as const, content: 'assets/images/a.png' };
    const none = { getData: () => '' };
    expect(readDropContent({ ...none, files: [file] }, null)).toEqual({ files: [file], payload: null, payloadSource: 'files' });
    expect(readDropContent({ ...none, items: [{ kind: 'file', getAsFile: () => file }, { kind: 'string', getAsFile: () => null }] }, null).files).toEqual([file]);
    expect(readDropContent(none, dragging)).toEqual({ files: [], payload: JSON.stringify(dragging), payloadSource: 'library-ref' });
    expect(readDropContent({ getData: (t) => (t === 'application/json' ? '{"a":1}' : '') }, dragging).payloadSource).toBe('dataTransfer');
  });
});
