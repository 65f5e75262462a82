// Alignment snapping of moving nodes and arrangement of a selection.
import type { CanvasNodeRecord, SizeOf } from '../graph/records';
import { SpatialIndex } from '../graph/spatialIndex';

export interface SelectionBounds {
  left: number;
  centerX: number;
  right: number;
  top: number;
  centerY: number;
  bottom: number;
}

export interface Guides {
  vertical?: number;
  horizontal?: number;
  verticalSourceIndex?: number;
  horizontalSourceIndex?: number;
}

export function selectionBounds(nodes: readonly CanvasNodeRecord[], w: SizeOf, h: SizeOf): SelectionBounds | null {
  if (!nodes.length) return null;
  let left = Infinity;
  let right = -Infinity;
  let top = Infinity;
  let bottom = -Infinity;
  for (const n of nodes) {
    left = Math.min(left, n.x - w(n) / 2);
    right = Math.max(right, n.x + w(n) / 2);
    top = Math.min(top, n.y - h(n) / 2);
    bottom = Math.max(bottom, n.y + h(n) / 2);
  }
  return { left, right, top, bottom, centerX: (left + right) / 2, centerY: (top + bottom) / 2 };
}

function intervalGap(aStart: number, aEnd: number, bStart: number, bEnd: number): number {
  if (aEnd < bStart) return bStart - aEnd;
  if (bEnd < aStart) return aStart - bEnd;
  return 0;
}

const snapCandidateDistance = 240;
const maxSnapCandidates = 24;

/**
 * The stationary nodes that may give a guide on `axis`: those within the limit across it,
 * the nearest first, ties in node-list order. Only the cells of that band are read.
 */
function snapCandidates(a: { movingBounds: SelectionBounds; start: SnapStart; axis: 'x' | 'y' }): SelectionBounds[] {
  const m = a.movingBounds;
  const limit = Math.max(snapCandidateDistance, 0.75 * (a.axis === 'x' ? m.bottom - m.top : m.right - m.left));
  // The cells of the band, one unit wider, so that rounding never leaves out a node the gap test keeps.
  const reach = limit + 1;
  const band =
    a.axis === 'x'
      ? { left: -Infinity, right: Infinity, top: m.top - reach, bottom: m.bottom + reach }
      : { left: m.left - reach, right: m.right + reach, top: -Infinity, bottom: Infinity };
  const { boundsAt } = a.start;
  // The nearest few so far, in order: by gap, then distance of centres, then place in the list
  // (the order of the stationary nodes among themselves).
  const best: { c: SelectionBounds; index: number; gap: number; center: number }[] = [];
  const before = (gap: number, center: number, index: number, s: (typeof best)[number]) =>
    gap < s.gap || (gap === s.gap && (center < s.center || (center === s.center && index < s.index)));
  a.start.index.near(band, (_n, index) => {
    const c = boundsAt(index);
    if (!c) return;
    const gap = a.axis === 'x' ? intervalGap(m.top, m.bottom, c.top, c.bottom) : intervalGap(m.left, m.right, c.left, c.right);
    if (gap > limit) return;
    const center = a.axis === 'x' ? Math.abs(c.centerY - m.centerY) : Math.abs(c.centerX - m.centerX);
    if (best.length === maxSnapCandidates && !before(gap, center, index, best[best.length - 1])) return;
    let at = best.length;
    while (at > 0 && before(gap, center, index, best[at - 1])) at -= 1;
    best.splice(at, 0, { c, index, gap, center });
    if (best.length > maxSnapCandidates) best.pop();
  });
  return best.map((s) => s.c);
}

interface AxisSnap {
  distance: number;
  correction: number;
  guide: number;
  sourceIndex: number;
}

function findAxisSnap(a: {
  sources: readonly number[];
  targets: readonly number[];
  threshold: number;
  lockedGuide?: number;
  lockedSourceIndex?: number;
  releaseThreshold?: number;
}): AxisSnap | null {
  const release = a.releaseThreshold ?? a.threshold;
  const li = a.lockedSourceIndex;
  if (
    a.lockedGuide !== undefined &&
    li !== undefined &&
    li >= 0 &&
    li < a.sources.length &&
    li <= 2 &&
    a.targets.some((t) => Math.abs(t - (a.lockedGuide as number)) <= 0.001)
  ) {
    const correction = a.lockedGuide - a.sources[li];
    if (Math.abs(correction) <= release) {
      return { distance: Math.abs(correction), correction, guide: a.lockedGuide, sourceIndex: li };
    }
  }
  let best: AxisSnap | null = null;
  for (const target of a.targets) {
    for (let i = 0; i < a.sources.length; i += 1) {
      const d = Math.abs(target - a.sources[i]);
      if (d > a.threshold) continue;
      if (!best || d < best.distance) best = { distance: d, correction: target - a.sources[i], guide: target, sourceIndex: i };
    }
  }
  return best;
}

/** The records at the start of a move: the moving ones, the stationary ones' bounds and their places in the index. */
export interface SnapStart {
  moving: readonly CanvasNodeRecord[];
  /** How many records the start has. */
  count: number;
  /** The bounds at the start of the record at a place of `index`'s list; null for a moving one. */
  boundsAt: (place: number) => SelectionBounds | null;
  index: SpatialIndex;
}

/**
 * `index` may be the canvas's index of `nodes` (sized by `w` and `h`); another
 * index is built when it is not. A record's bounds are computed when a move first
 * reads it (near the moved ones), not for every record at the press.
 */
export function snapStart(nodes: readonly CanvasNodeRecord[], movingIds: readonly string[], w: SizeOf, h: SizeOf, index?: SpatialIndex | null): SnapStart {
  const ids = new Set(movingIds);
  const moving = nodes.filter((n) => ids.has(n.id));
  const kept = new Map<number, SelectionBounds | null>();
  const boundsAt = (place: number) => {
    let b = kept.get(place);
    if (b !== undefined) return b;
    const n = nodes[place];
    b = n && !ids.has(n.id) ? (selectionBounds([n], w, h) as SelectionBounds) : null;
    kept.set(place, b);
    return b;
  };
  return { moving, count: nodes.length, boundsAt, index: index && index.nodes === nodes && index.sizedBy(w, h) ? index : new SpatialIndex(nodes, w, h) };
}

/**
 * The start read through `index`, the canvas's index brought up to date during the move,
 * when it was patched from the start's (so the places `boundsAt` reads by still hold):
 * the start's own index hands its grid over to the next and is then read by a scan.
 */
export function snapThrough(start: SnapStart, index: SpatialIndex): SnapStart {
  if (index === start.index || !index.sharesPlacesWith(start.index) || !index.sizesLike(start.index)) return start;
  return { ...start, index };
}

export interface SnapStep {
  dx: number;
  dy: number;
  threshold: number;
  lockedGuides?: Guides;
  releaseThreshold?: number;
  getNodeWidth: SizeOf;
  getNodeHeight: SizeOf;
}

/** One pointer event of a move: the start is computed once per move, not per event. */
export function snapFrom(start: SnapStart, a: SnapStep): { dx: number; dy: number; guides: Guides } {
  const displaced = start.moving.map((n) => ({ ...n, x: n.x + a.dx, y: n.y + a.dy }));
  if (!displaced.length || start.moving.length === start.count) return { dx: a.dx, dy: a.dy, guides: {} };
  const m = selectionBounds(displaced, a.getNodeWidth, a.getNodeHeight) as SelectionBounds;
  const xTargets = snapCandidates({ movingBounds: m, start, axis: 'x' }).flatMap((c) => [c.left, c.centerX, c.right]);
  const yTargets = snapCandidates({ movingBounds: m, start, axis: 'y' }).flatMap((c) => [c.top, c.centerY, c.bottom]);
  const locked = a.lockedGuides ?? {};
  const vertical = findAxisSnap({
    sources: [m.left, m.centerX, m.right],
    targets: xTargets,
    threshold: a.threshold,
    lockedGuide: locked.vertical,
    lockedSourceIndex: locked.verticalSourceIndex,
    releaseThreshold: a.releaseThreshold,
  });
  const horizontal = findAxisSnap({
    sources: [m.top, m.centerY, m.bottom],
    targets: yTargets,
    threshold: a.threshold,
    lockedGuide: locked.horizontal,
    lockedSourceIndex: locked.horizontalSourceIndex,
    releaseThreshold: a.releaseThreshold,
  });
  const guides: Guides = {};
  if (vertical) {
    guides.vertical = vertical.guide;
    guides.verticalSourceIndex = vertical.sourceIndex;
  }
  if (horizontal) {
    guides.horizontal = horizontal.guide;
    guides.horizontalSourceIndex = horizontal.sourceIndex;
  }
  return { dx: a.dx + (vertical?.correction ?? 0), dy: a.dy + (horizontal?.correction ?? 0), guides };
}

export type ArrangeMode = 'grid' | 'horizontal' | 'vertical';

export function arrangeNodes(a: {
  nodes: readonly CanvasNodeRecord[];
  selectedIds: readonly string[];
  mode: string;
  getNodeWidth: SizeOf;
  getNodeHeight: SizeOf;
  gap?: number;
  viewportBounds?: { left: number; right: number; top: number; bottom: number };
}): readonly CanvasNodeRecord[] {
  const gap = a.gap ?? 32;
  const w = a.getNodeWidth;
  const h = a.getNodeHeight;
  const selected = new Set(a.selectedIds);
  const arranged = a.nodes.filter((n) => selected.has(n.id));
  if (arranged.length < 2) return a.nodes;
  const b = selectionBounds(arranged, w, h) as SelectionBounds;
  const cx = (b.left + b.right) / 2;
  const cy = (b.top + b.bottom) / 2;
  const pos = new Map<string, { x: number; y: number }>();
  const byY = (p: CanvasNodeRecord, q: CanvasNodeRecord) => p.y - q.y || p.x - q.x;
  if (a.mode === 'horizontal') {
    const order = [...arranged].sort((p, q) => p.x - q.x || p.y - q.y);
    const total = order.reduce((s, n) => s + w(n), 0) + gap * (order.length - 1);
    let cursor = cx - total / 2;
    for (const n of order) {
      pos.set(n.id, { x: cursor + w(n) / 2, y: cy });
      cursor += w(n) + gap;
    }
  } else if (a.mode === 'vertical') {
    const order = [...arranged].sort(byY);
    const total = order.reduce((s, n) => s + h(n), 0) + gap * (order.length - 1);
    let cursor = cy - total / 2;
    for (const n of order) {
      pos.set(n.id, { x: cx, y: cursor + h(n) / 2 });
      cursor += h(n) + gap;
    }
  } else {
    const order = [...arranged].sort(byY);
    const n = order.length;
    const columns = Math.ceil(Math.sqrt(n));
    const rows = Math.ceil(n / columns);
    const colW = new Array<number>(columns).fill(0);
    const rowH = new Array<number>(rows).fill(0);
    order.forEach((node, i) => {
      colW[i % columns] = Math.max(colW[i % columns], w(node));
      rowH[Math.floor(i / columns)] = Math.max(rowH[Math.floor(i / columns)], h(node));
    });
    const centres = (sizes: number[], mid: number) => {
      const total = sizes.reduce((s, v) => s + v, 0) + gap * (sizes.length - 1);
      let cursor = mid - total / 2;
      return sizes.map((size) => {
        const c = cursor + size / 2;
        cursor += size + gap;
        return c;
      });
    };
    const colC = centres(colW, cx);
    const rowC = centres(rowH, cy);
    order.forEach((node, i) => pos.set(node.id, { x: colC[i % columns], y: rowC[Math.floor(i / columns)] }));
  }
  const vb = a.viewportBounds;
  if (vb) {
    let L = Infinity;
    let R = -Infinity;
    let T = Infinity;
    let B = -Infinity;
    for (const n of arranged) {
      const p = pos.get(n.id) as { x: number; y: number };
      L = Math.min(L, p.x - w(n) / 2);
      R = Math.max(R, p.x + w(n) / 2);
      T = Math.min(T, p.y - h(n) / 2);
      B = Math.max(B, p.y + h(n) / 2);
    }
    const sx = L < vb.left ? vb.left - L : R > vb.right ? vb.right - R : 0;
    const sy = T < vb.top ? vb.top - T : B > vb.bottom ? vb.bottom - B : 0;
    if (sx || sy) {
      for (const p of pos.values()) {
        p.x += sx;
        p.y += sy;
      }
    }
  }
  return a.nodes.map((n) => {
    const p = pos.get(n.id);
    return p ? { ...n, x: p.x, y: p.y } : n;
  });
}
