import { describe, expect, it, vi } from 'vitest';
import { registerBuiltinNodeKinds } from '../../nodes/kinds';
import * as now from './factories';
import { unheldParts, type Bounds, type Forbidden } from './freeRoom';
import type { CanvasNodeRecord } from './records';
import { SpatialIndex } from './spatialIndex';

registerBuiltinNodeKinds();

/** The scan as it was: every row's boxes asked for again (`forbiddenNear(y, y)`), filtered and sorted. */
function scanBefore(
  x0: number,
  y0: number,
  bounds: Bounds,
  forbiddenNear: (top: number, bottom: number) => Forbidden[],
  free: (x: number, y: number) => boolean,
): { x: number; y: number } | null {
  const [xlo, ylo, xhi, yhi] = bounds;
  const clampX = (v: number) => Math.min(xhi, Math.max(xlo, v));
  const clampY = (v: number) => Math.min(yhi, Math.max(ylo, v));
  const rows = new Set<number>([clampY(y0), ylo, yhi]);
  for (const f of forbiddenNear(ylo, yhi)) {
    if (f.top >= ylo && f.top <= yhi) rows.add(f.top);
    if (f.bottom >= ylo && f.bottom <= yhi) rows.add(f.bottom);
  }
  const order = [...rows].sort((a, b) => Math.abs(a - y0) - Math.abs(b - y0));
  let best: { x: number; y: number } | null = null;
  let bestD = Infinity;
  const x0c = clampX(x0);
  for (const y of order) {
    if ((y - y0) ** 2 >= bestD) break;
    const runs = forbiddenNear(y, y)
      .filter((f) => f.top < y && y < f.bottom && f.left < xhi && f.right > xlo)
      .sort((a, b) => a.left - b.left);
    let x: number | null = x0c;
    for (let i = 0; i < runs.length; ) {
      const left = runs[i].left;
      let right = runs[i].right;
      for (i += 1; i < runs.length && runs[i].left < right; i += 1) right = Math.max(right, runs[i].right);
      if (left < x0c && x0c < right) {
        const ends = [left, right].filter((v) => v >= xlo && v <= xhi);
        x = ends.length ? ends.reduce((p, q) => (Math.abs(q - x0) < Math.abs(p - x0) ? q : p)) : null;
        break;
      }
    }
    if (x === null) continue;
    const d = (x - x0) ** 2 + (y - y0) ** 2;
    if (d >= bestD) continue;
    const ex = Math.max(Math.abs(x), 1) * 1e-12;
    const ey = Math.max(Math.abs(y), 1) * 1e-12;
    let spot: { x: number; y: number } | null = null;
    for (const dy of [0, ey, -ey])
      for (const dx of [0, ex, -ex]) {
        const px = x + dx;
        const py = y + dy;
        if (!spot && px >= xlo && px <= xhi && py >= ylo && py <= yhi && free(px, py)) spot = { x: px, y: py };
      }
    if (!spot) continue;
    best = spot;
    bestD = d;
  }
  return best;
}

// The search as it was: no parts of the view held, and each row of the scan given every box of the
// view again in reverse (the boxes a row asked the index for were some of them, in another order).
const scans = { inside: 0, none: 0 };
async function searchBefore(): Promise<typeof now> {
  vi.resetModules();
  vi.doMock('./freeRoom', async (actual) => ({
    ...(await actual<typeof import('./freeRoom')>()),
    unheldParts: () => null,
    nearestFreeInBounds: (x0: number, y0: number, bounds: Bounds, forbidden: readonly Forbidden[], free: (x: number, y: number) => boolean) => {
      const spot = scanBefore(x0, y0, bounds, (top, bottom) => (top === bottom ? [...forbidden].reverse() : [...forbidden]), free);
      scans[spot ? 'inside' : 'none'] += 1;
      return spot;
    },
  }));
  const module = await import('./factories');
  vi.doUnmock('./freeRoom');
  return module;
}

describe('the free-spot search in a view', () => {
  it('chooses the spot the search without the held parts and the row strips chose, over random graphs and adds in a row', async () => {
    const before = await searchBefore();
    let seed = 11;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)];
    const sized = { getNodeWidth: (n: CanvasNodeRecord) => n.width || 320, getNodeHeight: (n: CanvasNodeRecord) => n.height || 180 };
    for (let layout = 0; layout < 600; layout += 1) {
      // Grids whose boxes overlap (packed), overlap a little (680 × 400 apart for 320 × 180
      // nodes), touch (688 × 408: free lines) or leave rows free; scattered nodes of every size;
      // some of each with a hole or a bar.
      const kind = pick(['grid', 'grid', 'packed', 'scattered']);
      const count = pick([1, 6, 40, 120, 250, 400]);
      const cols = Math.max(1, Math.round(Math.sqrt(count * 1.6)));
      const [dx, dy] = kind === 'packed' ? [pick([20, 37.5, 61]), pick([18, 29, 44.25])] : [pick([340, 344, 520, 680, 688, 688]), pick([204, 210, 300, 400, 408, 408])];
      let nodes: CanvasNodeRecord[] = Array.from({ length: count }, (_, i) =>
        kind === 'scattered'
          ? { id: `n${i}`, type: 'text', x: Math.round((random() - 0.5) * 3000), y: (random() - 0.5) * 2000, width: 60 + Math.round(random() * 600), height: 40 + Math.round(random() * 400) }
          : { id: `n${i}`, type: 'text', x: (i % cols) * dx, y: Math.floor(i / cols) * dy, ...(random() < 0.5 ? { width: 320, height: 180 } : {}) },
      );
      const mid = nodes[Math.floor(nodes.length / 2)];
      // The view: a box around a node (smaller than a node at times), with the padding the workspace gives it.
      const [vw, vh] = pick([[300, 200], [900, 600], [2560, 1600], [5000, 3000]]);
      const left = mid.x - vw / 2 + Math.round((random() - 0.5) * 400);
      const top = mid.y - vh / 2 + Math.round((random() - 0.5) * 300);
      // A hole somewhere in the view: room for one node off the rings' spots.
      const hole = { x: left + vw * random(), y: top + vh * random() };
      if (random() < 0.5) nodes = nodes.filter((n) => Math.abs(n.x - hole.x) >= (n.width || 320) / 2 + 184 || Math.abs(n.y - hole.y) >= (n.height || 180) / 2 + 114);
      const constrain = (x: number, y: number, w: number, h: number) => {
        const axis = (v: number, lo: number, hi: number) => (lo <= hi ? Math.min(hi, Math.max(lo, v)) : (lo + hi) / 2);
        return { x: axis(x, left + w / 2 + 64, left + vw - w / 2 - 64), y: axis(y, top + h / 2 + 64, top + vh - h / 2 - 64) };
      };
      const keepClear = random() < 0.3 ? [{ x: mid.x + 100, y: mid.y + 60, width: 560, height: 40 }] : [];
      const options = { width: pick([320, 200]), height: pick([180, 144]), gap: pick([24, 32]), constrain, keepClear, ...(random() < 0.7 ? sized : {}) };
      const start = { x: left + vw * (0.3 + 0.4 * random()), y: top + vh * (0.3 + 0.4 * random()) };
      // Adds in a row from the same start, each search after the last one's memo.
      let memos: [now.FreeSpotMemo | null, now.FreeSpotMemo | null] = [null, null];
      for (let add = 0; add < (count > 100 ? 3 : 1); add += 1) {
        const index = () => new SpatialIndex(nodes, sized.getNodeWidth, sized.getNodeHeight);
        const a = before.findFreeSpotAfter(memos[0], start.x, start.y, nodes, { ...options, index: index() });
        const b = now.findFreeSpotAfter(memos[1], start.x, start.y, nodes, { ...options, index: index() });
        expect(b.spot, JSON.stringify({ layout, kind, count, dx, dy, vw, vh, add })).toEqual(a.spot);
        memos = [a.memo, b.memo];
        nodes = [...nodes, { id: `added${add}`, type: 'text', x: a.spot.x, y: a.spot.y, width: options.width, height: options.height }];
      }
    }
    // Views with room between the spots of the rings and full views both came up.
    expect(scans.inside).toBeGreaterThan(20);
    expect(scans.none).toBeGreaterThan(20);
  });

  // Boxes of centres 688 × 408 (a 320 × 180 node's for another, gap 24) on a grid.
  const grid = (dx: number, dy: number): Forbidden[] =>
    Array.from({ length: 100 }, (_, i) => ({ left: (i % 10) * dx - 344, right: (i % 10) * dx + 344, top: Math.floor(i / 10) * dy - 204, bottom: Math.floor(i / 10) * dy + 204 }));
  const heldBy = (boxes: Forbidden[]) => (l: number, t: number, r: number, b: number) => boxes.some((f) => f.left < l && r < f.right && f.top < t && b < f.bottom);
  const unit = { width: 368, height: 228 };
  // What the parts say: no room, not settled (the scan reads it all), or parts that hold a free
  // point (and not a point the boxes cover deep inside).
  it.each([
    ['boxes that overlap everywhere', grid(340, 210), [0, 0, 3000, 1800], 'no room'],
    ['boxes overlapping by less than an eighth of a tile', grid(680, 400), [0, 0, 3000, 1800], 'not settled'],
    ['boxes that touch: free lines all over', grid(688, 408), [0, 0, 3000, 1800], 'not settled'],
    ['a hole of four boxes', grid(340, 210).filter((_, i) => ![44, 45, 54, 55].includes(i)), [0, 0, 3000, 1800], [1530, 945, 500, 500]],
    ['bounds past the boxes all along', grid(340, 210), [0, 0, 3000, 2200], 'not settled'],
    ['a single point inside', grid(340, 210), [100, 100, 100, 100], 'no room'],
    ['a single point on a shared edge', grid(688, 408), [344, 100, 344, 100], [344, 100, 0, 0]],
  ] as const)('parts of the bounds with room: %s', (_name, boxes, bounds, room) => {
    const parts = unheldParts(bounds, heldBy(boxes), unit);
    if (room === 'no room') expect(parts).toEqual([]);
    else if (room === 'not settled') expect(parts).toBeNull();
    else {
      const inPart = (x: number, y: number) => (_: number, i: number) => i % 4 === 0 && parts![i] <= x && x <= parts![i + 2] && parts![i + 1] <= y && y <= parts![i + 3];
      expect(parts?.some(inPart(room[0], room[1]))).toBe(true);
      expect(parts?.some(inPart(room[2], room[3]))).toBe(false);
    }
  });
});
