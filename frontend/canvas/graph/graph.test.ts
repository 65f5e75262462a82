import { describe, expect, it } from 'vitest';
import { mediaNodeSize } from '../../store/media/mediaNodeSize';
import { sameValue } from './equality';
import { keepsGeometry } from './listChanges';
import {
  cloneNodeForClipboard,
  createMediaNode,
  createTypedNode,
  findFreeSpot,
  findFreeSpotAfter,
  type FreeSpotMemo,
  needsGeneratedName,
  normalizeNodeNames,
  safeFileStem,
} from './factories';
import { historyEntryId, newCopyId, newEdgeId, newNodeId } from './ids';
import type { CanvasNodeRecord, GraphState } from './records';
import { SpatialIndex } from './spatialIndex';
import { StateStack, UndoHistory } from './undo';
import { registerBuiltinNodeKinds } from '../../nodes/kinds';

registerBuiltinNodeKinds();

const node = (id: string, x: number, y: number, extra: Partial<CanvasNodeRecord> = {}): CanvasNodeRecord => ({ id, type: 'image', x, y, ...extra });

describe('ids', () => {
  it.each([
    ['node', newNodeId, /^[0-9a-z]{9}$/],
    ['edge', newEdgeId, /^edge-[0-9a-z]{9}$/],
    ['copy', newCopyId, /^[0-9a-z]{7}$/],
  ])('%s ids have their form', (_name, make, form) => {
    const ids = new Set(Array.from({ length: 200 }, () => make()));
    for (const id of ids) expect(id).toMatch(form);
    expect(ids.size).toBe(200);
  });

  it('history entries of one millisecond get distinct ids', () => {
    expect([historyEntryId(5000), historyEntryId(5000), historyEntryId(5001)]).toEqual(['5000', '5000-1', '5001']);
  });
});

describe('factories', () => {
  it('video nodes start with their generation defaults', () => {
    expect(createTypedNode('video', 1, 2)).toMatchObject({
      type: 'video', x: 1, y: 2, content: '', name: '', promptText: '',
      generationModelId: 'seedance-2.0-fast', videoGenerationMode: 'auto', videoResolution: '720P', videoDuration: 5, aspectRatio: '16:9',
    });
    expect(createTypedNode('text', 0, 0)).not.toHaveProperty('width');
  });

  it.each([
    [{ type: 'audio' }, 1.5, [480, 216]],
    [{ type: 'image', aspectRatio: '9:16' }, 1, [180, 320]],
    [{ type: 'image', aspectRatio: '16:9' }, 1, [320, 180]],
    [{ type: 'image', aspectRatio: '4:3' }, 1, [240, 180]],
    [{ type: 'image', aspectRatio: '16:7' }, 1, [416, 182]],
    [{ type: 'image', aspectRatio: '683:384' }, 1, [320, 180]],
    [{ type: 'image' }, 1, [320, 180]],
    [{ type: 'video', width: 1000, height: 1000 }, 1, [180, 180]],
  ])('mediaNodeSize %j at scale %s', (media, s, [w, h]) => {
    expect(mediaNodeSize(media as never, Math.round(320 * s), Math.round(180 * s), Math.round(144 * s))).toEqual({ width: w, height: h });
  });

  it('media nodes are named after the file without its last extension', () => {
    const n = createMediaNode({ type: 'video', relativePath: 'assets/videos/a.mp4', name: 'clip.final.mp4', aspectRatio: '16:9' }, 0, 0, 320, 180);
    expect(n).toMatchObject({ name: 'clip.final', content: 'assets/videos/a.mp4', width: 320, height: 180 });
    expect(n).not.toHaveProperty('autoFitImageOnLoad');
  });
});

describe('findFreeSpot', () => {
  const one = [node('a', 0, 0, { width: 320, height: 180 })];
  it.each([
    ['empty canvas', [], {}, { x: 10, y: 20 }, [10, 20]],
    ['cell above, gap 32', one, {}, { x: 0, y: 0 }, [0, -212]],
    ['cell above, gap 24', one, { gap: 24 }, { x: 0, y: 0 }, [0, -204]],
  ])('%s', (_name, nodes, options, start, [x, y]) => {
    expect(findFreeSpot(start.x, start.y, nodes as CanvasNodeRecord[], options)).toEqual({ x, y });
  });

  it('uses the constrained point on an empty canvas', () => {
    expect(findFreeSpot(0, 0, [], { constrain: () => ({ x: 5, y: 5 }) })).toEqual({ x: 5, y: 5 });
  });

  // A view that holds only the place of the one node there: nothing free inside it.
  const fullView = (x: number, y: number) => ({ x: Math.max(-10, Math.min(10, x)), y: Math.max(-10, Math.min(10, y)) });
  it('leaves a full view for the first free spot of the rings, unclamped', () => {
    expect(findFreeSpot(0, 0, one, { constrain: fullView })).toEqual({ x: 0, y: -212 });
    expect(findFreeSpot(0, 0, one)).toEqual({ x: 0, y: -212 });
  });

  it('places below the lowest node (first in list on a tie) when every ring is crowded, also past a clamp', () => {
    const huge = [node('a', 0, 0, { width: 100000, height: 100000 }), node('b', 5, 0, { width: 100000, height: 100000 })];
    expect(findFreeSpot(0, 0, huge)).toEqual({ x: 0, y: 50000 + 90 + 32 });
    expect(findFreeSpot(0, 0, huge, { constrain: fullView })).toEqual({ x: 0, y: 50000 + 90 + 32 });
  });

  it('stops probing once every ring clamps onto spots already tried', () => {
    let probes = 0;
    const counted = (x: number, y: number) => ((probes += 1), fullView(x, y));
    expect(findFreeSpot(0, 0, one, { constrain: counted })).toEqual({ x: 0, y: -212 });
    // Rings 0-2 and the box's two corners, not all 18 rings.
    expect(probes).toBeLessThan(30);
  });

  describe('room in the view between the spots of the rings', () => {
    // The view allows centres x 0…400, y −50…50; two nodes leave free only x 244…256 in it.
    const view = (x: number, y: number) => ({ x: Math.max(0, Math.min(400, x)), y: Math.max(-50, Math.min(50, y)) });
    const sides = [node('l', -100, 0, { width: 320, height: 180 }), node('r', 600, 0, { width: 320, height: 180 })];
    it.each([
      ['the free column nearest the start', sides, [], { x: 0, y: 0 }, { x: 244, y: 0 }],
      ['from the right', sides, [], { x: 700, y: 30 }, { x: 256, y: 30 }],
      // Two more nodes shut the column above and below: the free rows between them.
      ['between nodes over the column', [...sides, node('t', 250, -150, { width: 100, height: 100 }), node('b', 250, 200, { width: 100, height: 100 })], [], { x: 250, y: 0 }, { x: 250, y: -150 + 50 + 90 + 24 }],
      // A bar over the column: no room in the view, so the nearest free spot of the rings, outside it.
      ['a bar over the column', sides, [{ x: 250, y: 0, width: 40, height: 400 }], { x: 0, y: 0 }, { x: 0, y: -204 }],
    ])('%s', (_name, nodes, keepClear, start, at) => {
      expect(findFreeSpot(start.x, start.y, nodes, { gap: 24, constrain: view, keepClear })).toEqual(at);
    });

    // Columns 688 apart: their boxes touch at x 344 and 1032, lines the rings' spots miss and on
    // which the view's parts of a full view end (the view 0…1376 wide in four).
    it('the line where two columns touch', () => {
      const columns = [-688, 0, 688, 1376, 2064].flatMap((x) => [0, 300].map((y) => node(`${x},${y}`, x, y, { width: 320, height: 180 })));
      const wide = (x: number, y: number) => ({ x: Math.max(0, Math.min(1376, x)), y: Math.max(0, Math.min(300, y)) });
      expect(findFreeSpot(500, 150, columns, { gap: 24, constrain: wide })).toEqual({ x: 344, y: 150 });
    });

    // Layouts from a fixed seed: wherever a scan of the view in steps of 2 finds a free centre,
    // the search answers one inside the view; its answer never meets a node.
    it('finds room in the view whenever a scan finds some, and never lands on a node', () => {
      let seed = 7;
      const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
      const bounds = { left: -300, top: -200, right: 300, bottom: 200 };
      const clamp = (x: number, y: number) => ({ x: Math.max(bounds.left, Math.min(bounds.right, x)), y: Math.max(bounds.top, Math.min(bounds.bottom, y)) });
      const clear = (nodes: CanvasNodeRecord[], x: number, y: number) =>
        nodes.every((n) => Math.abs(n.x - x) >= ((n.width as number) + 320) / 2 + 24 || Math.abs(n.y - y) >= ((n.height as number) + 180) / 2 + 24);
      let withRoom = 0;
      for (let layout = 0; layout < 120; layout += 1) {
        const nodes = Array.from({ length: 2 + Math.floor(random() * 5) }, (_, i) =>
          node(`n${i}`, Math.round((random() - 0.5) * 1400), Math.round((random() - 0.5) * 900), { width: 100 + Math.round(random() * 300), height: 80 + Math.round(random() * 200) }));
        let room = false;
        for (let x = bounds.left; x <= bounds.right && !room; x += 2) for (let y = bounds.top; y <= bounds.bottom && !room; y += 2) room = clear(nodes, x, y);
        const at = findFreeSpot(Math.round((random() - 0.5) * 400), Math.round((random() - 0.5) * 300), nodes, { gap: 24, constrain: clamp });
        expect(clear(nodes, at.x, at.y), JSON.stringify({ layout, nodes, at })).toBe(true);
        if (room) {
          withRoom += 1;
          expect(at.x >= bounds.left && at.x <= bounds.right && at.y >= bounds.top && at.y <= bounds.bottom, JSON.stringify({ layout, nodes, at })).toBe(true);
        }
      }
      // Both kinds of layout came up.
      expect(withRoom).toBeGreaterThan(20);
      expect(withRoom).toBeLessThan(120);
    });
  });

  describe('below the lowest node of a crowded canvas, read through the index', () => {
    // Every ring of the search lands on a node: 39 × 37 nodes 340 × 210 apart around the start.
    const grid = Array.from({ length: 37 }, (_, r) =>
      Array.from({ length: 39 }, (_, c) => node(`r${r}c${c}`, (c - 19) * 340, (r - 18) * 210, { width: 320, height: 180 })),
    );
    // The last row listed right to left: the first in the list of the row is its rightmost.
    const crowded = [...grid.slice(0, -1).flat(), ...[...grid[36]].reverse()];
    const sized = { getNodeWidth: (m: CanvasNodeRecord) => m.width ?? 320, getNodeHeight: (m: CanvasNodeRecord) => m.height ?? 180 };
    it.each([
      ['a tie goes to the first in the list', crowded, { x: 19 * 340, y: 18 * 210 + 90 + 90 + 32 }],
      ['a taller node above the last row', [...crowded, node('tall', 50, 3700, { width: 320, height: 400 })], { x: 50, y: 3700 + 200 + 90 + 32 }],
      ['a node over too many cells to list', [...crowded, node('wide', 7, 3800, { width: 40000, height: 200 })], { x: 7, y: 3800 + 100 + 90 + 32 }],
    ])('%s', (_name, nodes, at) => {
      expect(findFreeSpot(0, 0, nodes, sized)).toEqual(at);
      const index = new SpatialIndex(nodes, sized.getNodeWidth, sized.getNodeHeight);
      expect(findFreeSpot(0, 0, nodes, { ...sized, index })).toEqual(at);
    });

    it('a memo of the last search answers as a fresh search through adds, moves, removals and bars', () => {
      let memo: FreeSpotMemo | null = null;
      const check = (nodes: CanvasNodeRecord[], options: Parameters<typeof findFreeSpot>[3] = {}) => {
        const fresh = findFreeSpot(0, 0, nodes, { ...sized, ...options });
        const index = new SpatialIndex(nodes, sized.getNodeWidth, sized.getNodeHeight);
        const after = findFreeSpotAfter(memo, 0, 0, nodes, { ...sized, ...options, index });
        expect(after.spot).toEqual(fresh);
        memo = after.memo;
        return fresh;
      };
      const add = (nodes: CanvasNodeRecord[], options: Parameters<typeof findFreeSpot>[3] = {}) => {
        const p = check(nodes, options);
        return [...nodes, node(`n${nodes.length}`, p.x, p.y, { width: 320, height: 180 })];
      };
      // A canvas with holes near the start: adds fill them one after another, then go below.
      const hole = (id: string, c0: number, r0: number) => {
        const [, r, c] = /^r(\d+)c(\d+)$/.exec(id)?.map(Number) ?? [];
        return c >= c0 && c < c0 + 3 && r >= r0 && r < r0 + 3;
      };
      let nodes = crowded.filter((n) => !hole(n.id, 23, 16) && !hole(n.id, 12, 22) && !hole(n.id, 18, 5));
      for (let i = 0; i < 30; i += 1) nodes = add(nodes, i < 20 ? {} : { constrain: fullView });
      // New nodes above and below every other, one moved, one removed, a bar opened.
      nodes = add([...nodes, node('high', 0, -9000, { width: 320, height: 180 })]);
      nodes = add([...nodes, node('deep', 0, 9000, { width: 320, height: 180 })]);
      nodes = add(nodes);
      nodes = add(nodes.map((n, i) => (i === nodes.length - 1 ? { ...n, y: n.y + 4000 } : n)));
      nodes = add(nodes.filter((_, i) => i !== nodes.length - 2));
      nodes = add(nodes.filter((n) => n.id !== 'r18c19'));
      nodes = add(nodes, { keepClear: [{ x: 0, y: 0, width: 400, height: 200 }] });
      nodes = add(nodes);
      expect(nodes.length).toBeGreaterThan(crowded.length - 15);
    });

    it('in a full view, below the lowest node, without clamping the rings beyond it', () => {
      let clamps = 0;
      const counted = (x: number, y: number) => ((clamps += 1), fullView(x, y));
      expect(findFreeSpot(0, 0, crowded, { ...sized, constrain: counted })).toEqual({ x: 19 * 340, y: 18 * 210 + 90 + 90 + 32 });
      expect(clamps).toBeLessThan(30);
    });
  });

  it('keeps clear of the given boxes, touching allowed', () => {
    // A bar under the spot: the search goes to the next cell, above.
    expect(findFreeSpot(0, 0, [], { keepClear: [{ x: 0, y: 100, width: 560, height: 40 }] })).toEqual({ x: 0, y: -212 });
    expect(findFreeSpot(0, 0, [], { keepClear: [{ x: 0, y: 110, width: 560, height: 40 }] })).toEqual({ x: 0, y: 0 });
  });
});

describe('naming', () => {
  const april12 = new Date(2026, 3, 12, 10);
  it('normalises placeholder and bare counter names for the day', () => {
    const out = normalizeNodeNames(
      [node('a', 0, 0, { name: 'image 0412-2' }), node('b', 0, 0, { name: '0412-7' }), node('c', 0, 0, { type: 'text', name: '' })],
      april12,
    );
    expect(out.map((n) => n.name)).toEqual(['image 0412-2', 'image 0412-7', 'text 0412-8']);
  });

  it('returns the same list when nothing changes', () => {
    const list = [node('a', 0, 0, { name: 'my sunset' }), node('b', 0, 0, { type: 'avatar_video', name: '' })];
    expect(normalizeNodeNames(list, april12)).toBe(list);
  });

  it.each([
    ['Text', true],
    ['图片节点', true],
    ['a short phrase', false],
    ['x'.repeat(41), true],
    ['x'.repeat(40), false],
    ['line\nbreak', true],
    ['0412-3', false],
    ['IMAGE 0101-4', false],
    ['3f2a9c1d-1b2c-4d5e-8f90-1a2b3c4d5e6f.png', true],
    ['image_upload-20260412.jpg', true],
  ])('needsGeneratedName(%j) = %s', (name, expected) => {
    expect(needsGeneratedName({ type: 'text', name })).toBe(expected);
  });

  it.each([
    ['  a/b:c.png  ', 'a_b_c'],
    ['....', 'fallback'],
    ['x'.repeat(200), 'x'.repeat(96)],
    ['', 'fallback'],
  ])('safeFileStem(%j)', (name, stem) => {
    expect(safeFileStem(name, 'fallback')).toBe(stem);
  });
});

describe('cloneNodeForClipboard', () => {
  it.each([
    [{ type: 'image', content: 'data:x', previewStatus: 'ready' }, 'success', true],
    [{ type: 'image', content: '   ', previewStatus: 'ready' }, 'idle', false],
    [{ type: 'doodle', content: 'data:x', previewStatus: 'ready' }, 'idle', false],
  ])('%j', (fields, status, keepsPreview) => {
    const source = node('a', 0, 0, { ...fields, mediaTask: { id: 1 }, generationError: 'x', generationStatus: 'running' });
    const copy = cloneNodeForClipboard(source);
    expect(copy.generationStatus).toBe(status);
    expect(copy).not.toHaveProperty('mediaTask');
    expect(copy).not.toHaveProperty('generationError');
    expect('previewStatus' in copy).toBe(keepsPreview);
    expect(source.mediaTask).toEqual({ id: 1 });
  });
});

describe('sameValue', () => {
  it.each([
    [{ a: 1, b: [1, { c: 2 }] }, { b: [1, { c: 2 }], a: 1 }, true],
    [{ a: 1, b: undefined }, { a: 1 }, true],
    [{ a: 1 }, { a: 2 }, false],
    [[1, 2], [2, 1], false],
    [{ a: [] }, { a: {} }, false],
  ])('%j vs %j', (a, b, same) => expect(sameValue(a, b)).toBe(same));
});

describe('UndoHistory', () => {
  const g = (name: string) => ({ nodes: [node(name, 0, 0)], edges: [] });
  type Step = ['edit', string] | ['undo'] | ['redo'] | ['push'] | ['clear'];
  // `follow`: the history is told of the live graph after each step, as the workspace does.
  const run = (steps: Step[], follow = false) => {
    const h = new UndoHistory();
    let current = g('A');
    const seen: string[] = [];
    for (const step of steps) {
      if (follow) h.follow(current);
      if (step[0] === 'edit') {
        h.push(current);
        current = g(step[1]);
      } else if (step[0] === 'push') h.push(current);
      else if (step[0] === 'clear') h.clear();
      else {
        const next = step[0] === 'undo' ? h.undoFrom(current) : h.redoFrom(current);
        if (next) current = next as typeof current;
      }
      seen.push(current.nodes[0].id);
    }
    return { seen, h };
  };

  it.each<[string, Step[], string[]]>([
    ['undo and redo', [['edit', 'B'], ['edit', 'C'], ['undo'], ['undo'], ['redo'], ['redo']], ['B', 'C', 'B', 'A', 'B', 'C']],
    ['an edit after an undo keeps the restored state', [['edit', 'B'], ['edit', 'C'], ['undo'], ['edit', 'D'], ['undo'], ['undo'], ['undo']], ['B', 'C', 'B', 'D', 'B', 'A', 'A']],
    ['the edit after an undo clears redo', [['edit', 'B'], ['undo'], ['edit', 'D'], ['redo']], ['B', 'A', 'D', 'D']],
    ['undo on an empty stack changes nothing', [['undo']], ['A']],
    ['a project switch empties both stacks', [['edit', 'B'], ['undo'], ['clear'], ['redo'], ['undo']], ['B', 'A', 'A', 'A', 'A']],
  ])('%s', (_name, steps, seen) => {
    expect(run(steps).seen).toEqual(seen);
    expect(run(steps, true).seen).toEqual(seen);
  });

  it('two pushes without an edit add one entry; 51 edits keep 50', () => {
    expect(run([['push'], ['push']]).h.undo.length).toBe(1);
    expect(run([['push'], ['push']], true).h.undo.length).toBe(1);
    const steps: Step[] = Array.from({ length: 51 }, (_, i) => ['edit', `N${i}`] as Step);
    expect(run(steps).h.undo.length).toBe(50);
  });

  it('entries share unchanged records instead of copying them', () => {
    const h = new UndoHistory();
    const big = Array.from({ length: 1000 }, (_, i) => node(`n${i}`, i, 0));
    h.push({ nodes: big, edges: [] });
    const moved = big.map((n, i) => (i === 0 ? { ...n, x: -1 } : n));
    h.push({ nodes: moved, edges: [] });
    expect(h.undo.at(1)?.nodes[500]).toBe(h.undo.at(0)?.nodes[500]);
  });

  it('a stack of states gives back every pushed state, record for record, after any mix of edits', () => {
    let seed = 11;
    const rand = () => ((seed = (seed * 48271) % 2147483647) / 2147483647);
    const stack = new StateStack();
    const pushed: GraphState[] = [];
    let state: GraphState = { nodes: Array.from({ length: 40 }, (_, i) => node(`n${i}`, i, 0)), edges: [] };
    const edits: ((s: GraphState) => GraphState)[] = [
      (s) => ({ ...s, nodes: s.nodes.map((n, i) => (i === Math.floor(rand() * s.nodes.length) ? { ...n, x: n.x + 1 } : n)) }),
      (s) => ({ ...s, nodes: [...s.nodes, node(`add${rand()}`, 0, 0)] }),
      (s) => ({ ...s, nodes: s.nodes.filter((_, i) => i !== Math.floor(rand() * s.nodes.length)) }),
      (s) => ({ ...s, nodes: [node(`front${rand()}`, 0, 0), ...s.nodes] }),
      (s) => ({ ...s, nodes: s.nodes.map((n) => ({ ...n })) }),
      (s) => ({ ...s, edges: [...s.edges, { id: `e${rand()}`, source: 'a', sourceHandle: 'right', target: 'b', targetHandle: 'left' }] }),
      (s) => s,
    ];
    for (let step = 0; step < 300; step += 1) {
      if (rand() < 0.35 && pushed.length) {
        const want = pushed.pop() as GraphState;
        const got = stack.pop() as GraphState;
        expect(got.nodes.length).toBe(want.nodes.length);
        want.nodes.forEach((n, i) => expect(got.nodes[i]).toBe(n));
        want.edges.forEach((e, i) => expect(got.edges[i]).toBe(e));
      } else {
        stack.push(state);
        pushed.push(state);
        state = edits[Math.floor(rand() * edits.length)](state);
      }
      // The newest entry kept as steps from the live graph answers the same.
      if (rand() < 0.5) stack.follow(state);
      if (pushed.length) {
        const i = Math.floor(rand() * pushed.length);
        expect(stack.at(i)?.nodes.map((n) => n.id)).toEqual(pushed[i].nodes.map((n) => n.id));
      }
    }
    expect(stack.length).toBe(pushed.length);
  });
});

describe('list changes', () => {
  const base = () => [
    { id: 'a', type: 'text', x: 0, y: 0, content: 'a' },
    { id: 'b', type: 'image', x: 400, y: 0, groupId: 'g' },
    { id: 'c', type: 'text', x: 800, y: 0 },
  ] as CanvasNodeRecord[];
  const edit = (list: CanvasNodeRecord[], at: number, patch: Partial<CanvasNodeRecord>) => list.map((n, i) => (i === at ? { ...n, ...patch } : n));
  it.each<[string, (l: CanvasNodeRecord[]) => CanvasNodeRecord[], boolean]>([
    ['typed text', (l) => edit(l, 0, { content: 'ab' }), true],
    ['a status', (l) => edit(l, 2, { generationStatus: 'pending' }), true],
    ['a move', (l) => edit(l, 0, { x: 1 }), false],
    ['a resize', (l) => edit(l, 1, { height: 99 }), false],
    ['another group', (l) => edit(l, 1, { groupId: undefined }), false],
    ['another kind', (l) => edit(l, 2, { type: 'video' }), false],
    ['a new node on no edge', (l) => [...l, { id: 'd', type: 'text', x: 0, y: 0 }], true],
    ['a new node on an edge', (l) => [...l, { id: 'e', type: 'text', x: 0, y: 0 }], false],
    ['a new node in a group', (l) => [...l, { id: 'd', type: 'text', x: 0, y: 0, groupId: 'g' }], false],
    ['a new node and a move', (l) => [...edit(l, 2, { y: 5 }), { id: 'd', type: 'text', x: 0, y: 0 }], false],
    ['a removal', (l) => l.slice(0, 2), false],
    ['another order', (l) => [l[1], l[0], l[2]], false],
  ])('%s: geometry kept %s', (_, change, kept) => {
    const before = base();
    expect(keepsGeometry(before, change(before), [{ source: 'a', target: 'e' }])).toBe(kept);
  });
});
