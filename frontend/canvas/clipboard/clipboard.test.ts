import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../graph/records';
import { adoptForeignMedia, type ForeignMediaDeps } from './foreignMedia';
import { copyNodes, pastedInsertion, pasteOffset, useCanvasClipboard } from './useCanvasClipboard';
import type { GraphInsertion } from '../graph/records';

const n = (id: string, extra: Partial<CanvasNodeRecord> = {}): CanvasNodeRecord => ({ id, type: 'text', x: 0, y: 0, content: '', ...extra });
const e = (id: string, source: string, target: string): CanvasEdgeRecord => ({ id, source, target, sourceHandle: 'right', targetHandle: 'left' });

describe('copy and paste', () => {
  it('keeps only the edge between copied nodes, with new ids, outside any group', () => {
    const nodes = [n('a', { groupId: 'g', groupName: 'G', groupColor: '#3b82f6' }), n('b', { x: 400 }), n('c', { x: 800 })];
    const clip = copyNodes(nodes, [e('ab', 'a', 'b'), e('bc', 'b', 'c')], ['a', 'b'], 'p1');
    expect(clip?.edges.map((x) => x.id)).toEqual(['ab', 'bc']);
    const pasted = pastedInsertion(clip!, 30, 30);
    const [a, b] = pasted.nodes;
    expect(pasted.nodes.map((x) => x.id).every((id) => /^[0-9a-z]{7}$/.test(id) && !['a', 'b'].includes(id))).toBe(true);
    expect([a.x, a.y, b.x]).toEqual([30, 30, 430]);
    expect([a.groupId, a.groupName, a.groupColor]).toEqual([undefined, undefined, '#3b82f6']);
    expect(pasted.edges).toEqual([{ id: expect.stringMatching(/^[0-9a-z]{7}$/), source: a.id, target: b.id, sourceHandle: 'right', targetHandle: 'left' }]);
    expect(pasted.selectedIds).toEqual([a.id, b.id]);
    expect(copyNodes(nodes, [], [], 'p1')).toBeNull();
  });

  it('centres the pasted set 24 screen pixels right of and below the pointer', () => {
    const clip = copyNodes([n('a', { x: 100, y: 50, width: 200, height: 100 })], [], ['a'], 'p1')!;
    expect(pasteOffset(clip, { x: 0, y: 0 }, 2)).toEqual({ dx: -100 + 12, dy: -50 + 12 });
    expect(pasteOffset(clip, null, 2)).toEqual({ dx: 30, dy: 30 });
  });
});

describe('pasting into another project', () => {
  function fakeDeps(files: Record<string, string>) {
    const reads: string[] = [];
    const imports: string[] = [];
    const deps: ForeignMediaDeps = {
      readBytes: async (ref, projectId) => {
        reads.push(`${projectId}:${ref}`);
        const body = files[`${projectId}:${ref}`];
        if (body === undefined) throw new Error('项目素材文件不存在');
        return new TextEncoder().encode(body);
      },
      importFile: async (projectId, file) => {
        imports.push(`${projectId}:${file.name}:${file.type}:${await file.text()}`);
        return { relativePath: `assets/images/import_${imports.length}.png`, previewUrl: `blob:${imports.length}` };
      },
      displayUrl: (projectId, ref) => `asset://localhost/${projectId}/${ref}`,
    };
    return { deps, reads, imports };
  }

  it('imports each project file once into the target and points every use at the copy', async () => {
    const { deps, imports } = fakeDeps({ 'p1:assets/images/cat.png': 'CAT' });
    const nodes = [
      n('a', { type: 'image', content: 'assets/images/cat.png' }),
      n('b', { type: 'video', content: 'https://x/v.mp4', referenceImages: ['assets/images/cat.png', 'data:image/png;base64,AA'] } as Partial<CanvasNodeRecord>),
    ];
    const out = await adoptForeignMedia(nodes, 'p1', 'p2', deps);
    expect(imports).toEqual(['p2:cat.png:image/png:CAT']);
    expect(out[0].content).toBe('assets/images/import_1.png');
    expect((out[1] as { referenceImages?: string[] }).referenceImages).toEqual(['assets/images/import_1.png', 'data:image/png;base64,AA']);
    expect(nodes[0].content).toBe('assets/images/cat.png');
  });

  it('an unreadable file falls back to its address in the source project', async () => {
    const { deps } = fakeDeps({});
    const [out] = await adoptForeignMedia([n('a', { type: 'image', content: 'assets/images/gone.png' })], 'p1', 'p2', deps);
    expect(out.content).toBe('asset://localhost/p1/assets/images/gone.png');
  });

  it.each(['assets/../../secret.png', 'assets\\..\\x.png', 'assets/images/../../../etc/passwd'])('%s is never read or resolved', async (ref) => {
    const { deps, reads } = fakeDeps({ [`p1:${ref}`]: 'X' });
    const [out] = await adoptForeignMedia([n('a', { type: 'image', content: ref })], 'p1', 'p2', deps);
    expect([reads, out.content]).toEqual([[], ref]);
  });

  it('a paste into the same project changes nothing', async () => {
    const { deps, reads } = fakeDeps({ 'p1:assets/images/cat.png': 'CAT' });
    const [out] = await adoptForeignMedia([n('a', { type: 'image', content: 'assets/images/cat.png' })], 'p1', 'p1', deps);
    expect([reads, out.content]).toEqual([[], 'assets/images/cat.png']);
  });
});

describe('a paste whose media import ends after a project switch', () => {
  it('adds nothing to the project opened meanwhile', async () => {
    const project = { current: 'p1' };
    const committed: GraphInsertion[] = [];
    const toasts: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const { result } = renderHook(() =>
      useCanvasClipboard({
        nodesRef: { current: [n('a', { type: 'image', content: 'assets/images/cat.png' })] },
        edgesRef: { current: [] },
        selectedIdsRef: { current: ['a'] },
        currentProjectIdRef: project,
        scaleRef: { current: 1 },
        resolveCanvasPoint: () => null,
        getViewportCenterWorld: () => ({ x: 0, y: 0 }),
        commitGraphInsertSafely: async (_label, build, options) => {
          try {
            committed.push(await build());
          } catch {
            toasts.push(options?.errorMessage ?? '');
          }
        },
        showToast: (t) => toasts.push(t),
        adoptMedia: async (nodes) => (await gate, nodes.map((x) => ({ ...x, content: 'assets/images/import_1.png' }))),
      }),
    );
    expect(result.current.copySelection()).toBe(true);
    project.current = 'p2';
    const pending = result.current.pasteClipboard(null);
    project.current = 'p3';
    release();
    await pending;
    expect(committed).toEqual([]);
    expect(toasts).toEqual(['粘贴节点失败']);
  });
});
