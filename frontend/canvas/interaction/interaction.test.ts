import { describe, expect, it, vi } from 'vitest';
import { connectableNodeTypes } from '../../nodes/connectableNodeTypes';
import { isTypingTarget } from '../../nodes/isTypingTarget';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../graph/records';
import { defaultSizers } from '../graph/records';
import { BoxIndex } from '../graph/boxIndex';
import { SpatialIndex } from '../graph/spatialIndex';
import { clampNodeIntoView, fitViewport, zoomAtPoint } from '../view/viewport';
import { addEdgeIfValid, createEdge, edgePath, validateConnection } from './edges';
import { addNodeMenuPosition, boxFromPoints, edgesInBox, nodesInBox, selectionAfterClick } from './selection';
import { arrangeNodes, snapFrom, snapStart, snapThrough, type SnapStep } from './snapping';
import { registerBuiltinNodeKinds } from '../../nodes/kinds';

registerBuiltinNodeKinds();

const snapMove = (a: SnapStep & { nodes: readonly CanvasNodeRecord[]; movingIds: readonly string[] }) =>
  snapFrom(snapStart(a.nodes, a.movingIds, a.getNodeWidth, a.getNodeHeight), a);

const { getNodeWidth, getNodeHeight } = defaultSizers;
const n = (id: string, x: number, y: number, extra: Partial<CanvasNodeRecord> = {}): CanvasNodeRecord => ({ id, type: 'image', x, y, ...extra });
const e = (source: string, target: string): CanvasEdgeRecord => ({ id: `${source}-${target}`, source, sourceHandle: 'right', target, targetHandle: 'left' });

describe('viewport', () => {
  it.each([
    [1, -100, 1.5],
    [1, 100, 0.5],
    [4, -100, 5],
    [1, 200, 0.1],
    [0.05, 100, 0.1],
  ])('ctrl+wheel from %s with deltaY %s gives %s, keeping the pointer world point', (s, deltaY, expected) => {
    const prevPan = { x: 40, y: -30 };
    const z = zoomAtPoint({ prevScale: s, prevPan, mouseX: 300, mouseY: 200, deltaY });
    expect(z.scale).toBeCloseTo(expected);
    const before = { x: (300 - prevPan.x) / s, y: (200 - prevPan.y) / s };
    expect((300 - z.pan.x) / z.scale).toBeCloseTo(before.x);
    expect((200 - z.pan.y) / z.scale).toBeCloseTo(before.y);
  });

  it.each([
    [{ x: -500, y: 100, width: 320, height: 180 }, { x: 224, y: 154 }],
    [{ x: 3000, y: 400, width: 900, height: 180 }, { x: 500, y: 400 }],
  ])('clampNodeIntoView %j', (node, expected) => {
    expect(clampNodeIntoView({ ...node, canvasWidth: 1000, canvasHeight: 800, pan: { x: 0, y: 0 }, scale: 1, padding: 64 })).toEqual(expected);
  });

  it.each([
    [[n('a', 0, 0)], 2],
    [[n('a', 0, 0), n('b', 31520, 0)], 0.05],
  ])('fit of %j', (nodes, zoom) => {
    expect(fitViewport({ targetNodes: nodes, canvasWidth: 1600, canvasHeight: 900, getNodeWidth, getNodeHeight }).zoom).toBeCloseTo(zoom);
  });
});

describe('selection', () => {
  it.each([
    [['a', 'b', 'c'], 'b', false, ['a', 'b', 'c']],
    [['a', 'b', 'c'], 'b', true, ['a', 'c']],
    [['a'], 'b', true, ['a', 'b']],
    [['a', 'b'], 'c', false, ['c']],
    [['a'], 'a', false, ['a']],
  ])('click on %s: %s toggle=%s', (sel, id, toggle, out) => {
    expect(selectionAfterClick(sel, id, toggle)).toEqual(out);
  });

  it('a marquee touching a node along one line hits it; edges are hit by their curve', () => {
    const nodes = [n('a', 0, 0), n('b', 1000, 0)];
    const pan = { x: 0, y: 0 };
    expect(nodesInBox({ nodes, box: boxFromPoints(160, 90, 300, 300), pan, scale: 1, getNodeWidth, getNodeHeight })).toEqual(['a']);
    expect(nodesInBox({ nodes, box: boxFromPoints(161, 91, 300, 300), pan, scale: 1, getNodeWidth, getNodeHeight })).toEqual([]);
    const hits = edgesInBox({ edges: [e('a', 'b')], nodes, box: boxFromPoints(480, -20, 520, 20), pan, scale: 1, getNodeWidth });
    expect([...hits]).toEqual(['a-b']);
  });

  it('the spatial index finds the same nodes as a scan', () => {
    const nodes = Array.from({ length: 500 }, (_, i) => n(`n${i}`, (i * 7919) % 20000 - 10000, (i * 104729) % 20000 - 10000));
    const index = new SpatialIndex(nodes, getNodeWidth, getNodeHeight);
    const box = { left: -3000, top: -2000, right: 2500, bottom: 1500 };
    const scan = nodes.filter((m) => !(box.right < m.x - 160 || box.left > m.x + 160 || box.bottom < m.y - 90 || box.top > m.y + 90));
    expect(index.query(box).map((m) => m.id)).toEqual(scan.map((m) => m.id));
  });

  it('an index updated through random edits answers every box as a scan does', () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 48271) % 2147483647) / 2147483647);
    const scan = (list: readonly CanvasNodeRecord[], box: { left: number; top: number; right: number; bottom: number }) =>
      list.filter((m) => !(box.right < m.x - getNodeWidth(m) / 2 || box.left > m.x + getNodeWidth(m) / 2 || box.bottom < m.y - getNodeHeight(m) / 2 || box.top > m.y + getNodeHeight(m) / 2)).map((m) => m.id);
    let nodes: CanvasNodeRecord[] = Array.from({ length: 300 }, (_, i) => n(`n${i}`, rand() * 8000 - 4000, rand() * 8000 - 4000));
    let index = new SpatialIndex(nodes, getNodeWidth, getNodeHeight);
    const older: { index: SpatialIndex; nodes: CanvasNodeRecord[] }[] = [];
    for (let step = 0; step < 200; step += 1) {
      const kind = rand();
      const i = Math.floor(rand() * nodes.length);
      if (kind < 0.6) nodes = nodes.map((m, j) => (j === i ? { ...m, x: m.x + rand() * 900 - 450, y: m.y + rand() * 900 - 450 } : m));
      else if (kind < 0.75) nodes = nodes.map((m, j) => (j === i ? { ...m, width: rand() < 0.2 ? 40000 : 100 + rand() * 600, height: 60 + rand() * 400 } : m));
      else if (kind < 0.85) nodes = nodes.map((m) => ({ ...m, y: m.y + 10 }));
      else if (kind < 0.92) nodes = [...nodes, n(`add${step}`, rand() * 8000 - 4000, rand() * 8000 - 4000)];
      else nodes = nodes.filter((_, j) => j !== i);
      older.push({ index, nodes: index.nodes as CanvasNodeRecord[] });
      index = SpatialIndex.derive(index, nodes, getNodeWidth, getNodeHeight);
      const box = { left: rand() * 8000 - 4000, top: rand() * 8000 - 4000, right: 0, bottom: 0 };
      box.right = box.left + rand() * 3000;
      box.bottom = box.top + rand() * 3000;
      const hits = scan(nodes, box);
      expect(index.query(box).map((m) => m.id)).toEqual(hits);
      // `some` finds a node the box touches, wherever the grid keeps it.
      const wanted = hits.length && rand() < 0.7 ? hits[Math.floor(rand() * hits.length)] : nodes[Math.floor(rand() * nodes.length)].id;
      expect(index.some(box, (m) => m.id === wanted && hits.includes(m.id))).toBe(hits.includes(wanted));
      const past = older[Math.floor(rand() * older.length)];
      const pastHits = scan(past.nodes, box);
      expect(past.index.query(box).map((m) => m.id)).toEqual(pastHits);
      expect(past.index.some(box, (m) => pastHits.includes(m.id))).toBe(pastHits.length > 0);
    }
  });

  it('a box index patched through random edits answers every box as a scan does, and so does each older one', () => {
    let seed = 11;
    const rand = () => ((seed = (seed * 48271) % 2147483647) / 2147483647);
    type Item = { left: number; top: number; right: number; bottom: number } | null;
    const item = (): Item => {
      if (rand() < 0.1) return null;
      const left = rand() * 8000 - 4000;
      const top = rand() * 8000 - 4000;
      const wide = rand() < 0.1 ? 30000 : rand() * 700;
      return { left, top, right: left + wide, bottom: top + rand() * 400 };
    };
    const scan = (list: readonly Item[], box: NonNullable<Item>) =>
      list.flatMap((b, i) => (b && !(box.right < b.left || box.left > b.right || box.bottom < b.top || box.top > b.bottom) ? [i] : []));
    const boxOf = (b: Item) => b;
    let items: Item[] = Array.from({ length: 300 }, item);
    let index = BoxIndex.of(items, boxOf);
    const older: { index: BoxIndex<Item>; items: Item[] }[] = [];
    for (let step = 0; step < 200; step += 1) {
      const kind = rand();
      const i = Math.floor(rand() * items.length);
      if (kind < 0.7) items = items.map((b, j) => (j === i ? item() : b));
      else if (kind < 0.8) items = items.map((b) => (b ? { ...b, top: b.top + 10, bottom: b.bottom + 10 } : b));
      else if (kind < 0.9) items = [...items, item()];
      else items = items.filter((_, j) => j !== i);
      older.push({ index, items: index.items as Item[] });
      index = BoxIndex.derive(index, items, boxOf);
      const box = { left: rand() * 8000 - 4000, top: rand() * 8000 - 4000, right: 0, bottom: 0 };
      box.right = box.left + rand() * 3000;
      box.bottom = box.top + rand() * 3000;
      expect(index.query(box)).toEqual(scan(items, box));
      const past = older[Math.floor(rand() * older.length)];
      expect(past.index.query(box)).toEqual(scan(past.items, box));
    }
  });

  it('the double-click menu stays inside the canvas', () => {
    expect(addNodeMenuPosition(1500, 300, 1600, 900)).toEqual({ x: 1600 - 332, y: 300 });
    expect(addNodeMenuPosition(2, 2, 1600, 900)).toEqual({ x: 8, y: 8 });
  });
});

describe('snapping', () => {
  const still = n('s', 0, 0);
  const mover = n('m', 0, 400);
  it.each([
    ['5 px at scale 1 snaps', 1, 5, 0, { vertical: -160 }],
    ['7 px at scale 1 does not', 1, 7, 7, {}],
    ['11 world units at scale 0.5 snaps', 0.5, 11, 0, { vertical: -160 }],
  ])('%s', (_name, scale, dx, expectedDx, guides) => {
    const r = snapMove({ nodes: [still, mover], movingIds: ['m'], dx, dy: 0, threshold: 6 / scale, releaseThreshold: 10 / scale, getNodeWidth, getNodeHeight });
    expect(r.dx).toBeCloseTo(expectedDx);
    expect(r.guides.vertical).toBe((guides as { vertical?: number }).vertical);
  });

  it('a locked guide holds within the release distance', () => {
    const lockedGuides = { vertical: -160, verticalSourceIndex: 0 };
    const hold = snapMove({ nodes: [still, mover], movingIds: ['m'], dx: 9, dy: 0, threshold: 6, releaseThreshold: 10, lockedGuides, getNodeWidth, getNodeHeight });
    expect(hold.dx).toBe(0);
    const free = snapMove({ nodes: [still, mover], movingIds: ['m'], dx: 11, dy: 0, threshold: 6, releaseThreshold: 10, lockedGuides, getNodeWidth, getNodeHeight });
    expect(free.dx).toBe(11);
  });

  it('nodes farther than 240 units on the other axis offer no guide', () => {
    const far = n('m', 3, 180 + 241);
    expect(snapMove({ nodes: [still, far], movingIds: ['m'], dx: 0, dy: 0, threshold: 6, getNodeWidth, getNodeHeight }).guides).toEqual({});
  });

  describe('in a crowded row only the 24 nearest nodes across give guides, ties in list order, however far along', () => {
    // Rows 230 apart (50 between): the mover's row gives 20 candidates, the row above the next 4.
    const rowShift = [0, 37, 0, 71, 0];
    const lattice = [-2, -1, 0, 1, 2].flatMap((row, k) => Array.from({ length: 20 }, (_, c) => n(`r${row}c${c}`, 600 * c + rowShift[k], 230 * row)));
    const nodes = [...lattice, n('m', -1000, 0)];
    const taken = new SpatialIndex(nodes, getNodeWidth, getNodeHeight);
    SpatialIndex.derive(taken, nodes.map((m) => (m.id === 'm' ? { ...m } : m)), getNodeWidth, getNodeHeight);
    it.each([
      ['an index of its own', undefined],
      ["the canvas's index", new SpatialIndex(nodes, getNodeWidth, getNodeHeight)],
      ['an index a later one took over', taken],
    ])('with %s', (_name, index) => {
      const start = snapStart(nodes, ['m'], getNodeWidth, getNodeHeight, index);
      const at = (dx: number) => snapFrom(start, { dx, dy: 0, threshold: 6, getNodeWidth, getNodeHeight }).guides.vertical;
      // The left edge 3 units short of the left edge of the row above's third node, then of the row below's.
      expect(at(1077 - 3 + 1160)).toBe(1077);
      expect(at(1111 - 3 + 1160)).toBeUndefined();
      expect(at(6037 - 160 - 3 + 1160)).toBeUndefined();
    });
  });

  it("a node's own drag keeps reading the cells of the canvas's index as the graph follows it", () => {
    // 30 rows of 15, 500 apart: the mover, 200 above the eleventh row's height, snaps to that row only.
    const rows = Array.from({ length: 450 }, (_, i) => n(`r${Math.floor(i / 15)}c${i % 15}`, 600 * (i % 15), 500 * Math.floor(i / 15)));
    const nodes = [...rows, n('m', -1000, 5200)];
    const canvas = new SpatialIndex(nodes, getNodeWidth, getNodeHeight);
    let start = snapStart(nodes, ['m'], getNodeWidth, getNodeHeight, canvas);
    let visits = 0;
    const near = SpatialIndex.prototype.near;
    const counted = vi.spyOn(SpatialIndex.prototype, 'near').mockImplementation(function (this: SpatialIndex, box, visit) {
      near.call(this, box, (m, i) => ((visits += 1), visit(m, i)));
    });
    const step = (dx: number, dy: number, index: SpatialIndex) => {
      start = snapThrough(start, index);
      return snapFrom(start, { dx, dy, threshold: 6, getNodeWidth, getNodeHeight }).guides.vertical;
    };
    // Each frame the graph holds the moved node, and the canvas's index is patched from the last.
    let index = canvas;
    // The left edge 3 units short of the left edge of the row's first, third and eleventh node.
    for (const c of [0, 2, 10]) {
      const dx = 1000 + 600 * c - 3;
      index = SpatialIndex.derive(index, nodes.map((m) => (m.id === 'm' ? { ...m, x: m.x + dx, y: m.y - 200 } : m)), getNodeWidth, getNodeHeight);
      visits = 0;
      expect(step(dx, -200, index)).toBe(600 * c - 160);
      // A scan of the list visits every node for each axis.
      expect(visits).toBeLessThan(nodes.length / 2);
    }
    counted.mockRestore();
    // An index built afresh may list the nodes in another order: the start keeps its own.
    expect(snapThrough(start, new SpatialIndex([...nodes].reverse(), getNodeWidth, getNodeHeight)).index).toBe(start.index);
  });

  it("a press sizes no stationary node, and a move only those near the moved one", () => {
    let sized = 0;
    const w: typeof getNodeWidth = (m) => ((sized += 1), getNodeWidth(m));
    const nodes = [...Array.from({ length: 450 }, (_, i) => n(`r${Math.floor(i / 15)}c${i % 15}`, 600 * (i % 15), 500 * Math.floor(i / 15))), n('m', -1000, 5200)];
    const canvas = new SpatialIndex(nodes, w, getNodeHeight);
    sized = 0;
    const start = snapStart(nodes, ['m'], w, getNodeHeight, canvas);
    expect(sized).toBe(0);
    expect(snapFrom(start, { dx: 997, dy: -200, threshold: 6, getNodeWidth: w, getNodeHeight }).guides.vertical).toBe(-160);
    // Two reads a node sized: far fewer than the list.
    expect(sized).toBeLessThan(nodes.length / 2);
  });

  it('arranges three nodes in a centred row and seven in a 3-column grid', () => {
    const three = [n('a', 0, 0), n('b', 500, 50), n('c', 1000, 0)];
    const row = arrangeNodes({ nodes: three, selectedIds: ['a', 'b', 'c'], mode: 'horizontal', getNodeWidth, getNodeHeight });
    expect(row.map((m) => [m.x, m.y])).toEqual([[148, 25], [500, 25], [852, 25]]);
    const seven = Array.from({ length: 7 }, (_, i) => n(`n${i}`, i * 10, i * 10));
    const grid = arrangeNodes({ nodes: seven, selectedIds: seven.map((m) => m.id), mode: 'grid', getNodeWidth, getNodeHeight });
    const cols = new Set(grid.map((m) => m.x));
    const rows = new Set(grid.map((m) => m.y));
    expect(cols.size).toBe(3);
    expect(rows.size).toBe(3);
    expect(grid[3].x).toBe(grid[0].x);
    expect(grid[1].x - grid[0].x).toBe(320 + 32);
  });

  it('moves an arrangement inside the view bounds', () => {
    const two = [n('a', -1000, 0), n('b', -900, 0)];
    const out = arrangeNodes({ nodes: two, selectedIds: ['a', 'b'], mode: 'horizontal', getNodeWidth, getNodeHeight, viewportBounds: { left: 72, right: 2000, top: -1000, bottom: 1000 } });
    expect(Math.min(...out.map((m) => m.x - 160))).toBe(72);
  });
});

describe('connections', () => {
  it('creates edges from the handle side', () => {
    expect(createEdge(n('a', 0, 0), 'right', n('b', 0, 0))).toMatchObject({ source: 'a', target: 'b', sourceHandle: 'right', targetHandle: 'left' });
    expect(createEdge(n('a', 0, 0), 'left', n('b', 0, 0))).toMatchObject({ source: 'b', target: 'a' });
    expect(createEdge(n('a', 0, 0), 'right', n('b', 0, 0)).id).toMatch(/^edge-[0-9a-z]{9}$/);
  });

  it('refuses duplicate pairs silently and self edges with a message', () => {
    const nodes = [n('a', 0, 0, { type: 'text' }), n('b', 0, 0, { type: 'text' })];
    const messages: string[] = [];
    const list = [e('a', 'b')];
    expect(addEdgeIfValid(nodes, list, { ...e('a', 'b'), id: 'x' }, (m) => messages.push(m))).toBe(list);
    expect(addEdgeIfValid(nodes, list, e('b', 'a'), (m) => messages.push(m))).toHaveLength(2);
    expect(addEdgeIfValid(nodes, list, e('a', 'a'), (m) => messages.push(m))).toBe(list);
    expect(messages).toEqual(['节点不能连接到自身。']);
  });

  const sources = (kind: string, count: number) => Array.from({ length: count }, (_, i) => n(`${kind}${i}`, 0, 0, { type: kind }));
  it.each([
    ['10th image into seedance-2.0-fast', {}, 'image', 10, '多参最多支持 9 张图片。'],
    ['9 images fit', {}, 'image', 9, null],
    ['4th video', {}, 'video', 4, '多参最多支持 3 个视频。'],
    ['4th audio', {}, 'audio', 4, '多参最多支持 3 段音频。'],
    ['first-last-frame takes anything', { videoGenerationMode: 'first-last-frame' }, 'image', 20, null],
    ['unknown model: first video', { generationModelId: 'x-unknown' }, 'video', 1, '多参最多支持 0 个视频。'],
    ['unknown model: fifth image', { generationModelId: 'x-unknown' }, 'image', 5, '多参最多支持 4 张图片。'],
    ['text sources are never counted', { generationModelId: 'x-unknown' }, 'text', 12, null],
    ['doodles count as images (mini wide takes one)', { generationModelId: 'seedance-2.0-mini-wide' }, 'doodle', 2, '多参最多支持 1 张图片。'],
  ])('%s', (_name, target, kind, count, message) => {
    const video = n('v', 0, 0, { type: 'video', ...target });
    const src = sources(kind, count);
    const edges = src.slice(0, -1).map((s) => e(s.id, 'v'));
    expect(validateConnection([video, ...src], edges, e(src[src.length - 1].id, 'v'))).toBe(message);
  });

  it('draws the curve with an offset of 0.28·|dx| held to 14..120', () => {
    expect(edgePath(0, 0, 10, 0, 'right', 'left').cp1x).toBe(14);
    expect(edgePath(0, 0, 100, 0, 'right', 'left').cp1x).toBeCloseTo(28);
    expect(edgePath(0, 0, 1000, 50, 'right', 'left').d).toBe('M 0 0 C 120 0, 880 50, 1000 50');
  });

  it.each([
    [[], ['text', 'image', 'video', 'audio', '3d']],
    [['image'], ['text', 'image', 'video', 'doodle', '3d']],
    [['doodle'], ['text', 'image', 'video', 'doodle', '3d']],
    [['video'], ['text', 'video']],
    [['audio'], ['audio', 'video']],
    [['3d'], ['image', 'video']],
    [['doodle', 'doodle'], ['image', 'video']],
    [['avatar_video'], []],
    [['avatar_video', 'text'], ['video']],
    [['text', 'text'], ['text', 'image', 'video', 'audio', '3d']],
    [['text', '3d'], ['image', 'video']],
    [['audio', 'image'], ['video']],
    [['nope'], []],
    [['text', 'nope'], ['text', 'image', 'video', 'audio', '3d']],
  ])('connectableNodeTypes(%j)', (types, out) => {
    expect(connectableNodeTypes(types)).toEqual(out);
  });
});

describe('isTypingTarget', () => {
  const make = (html: string) => {
    document.body.innerHTML = html;
    return document.body.firstElementChild as HTMLElement;
  };
  it.each([
    ['<input />', true],
    ['<textarea></textarea>', true],
    ['<input type="range" />', true],
    ['<div contenteditable="true"><span>x</span></div>', true],
    ['<div data-prompt-bar><button>x</button></div>', true],
    ['<select><option>a</option></select>', false],
    ['<div><span>x</span></div>', false],
  ])('%s → %s', (html, expected) => {
    const el = make(html);
    const target = (el.querySelector('span, button') as HTMLElement | null) ?? el;
    expect(isTypingTarget(target)).toBe(expected);
  });

  it('a focused field counts for a target that is not an element', () => {
    const input = make('<input />') as HTMLInputElement;
    input.focus();
    expect(isTypingTarget(window)).toBe(true);
    input.blur();
    expect(isTypingTarget(window)).toBe(false);
  });
});
