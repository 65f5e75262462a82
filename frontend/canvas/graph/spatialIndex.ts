// Uniform grid over node rectangles for culling and hit tests.
import type { CanvasNodeRecord, SizeOf } from './records';

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

interface Grid {
  cells: Map<number, CanvasNodeRecord[]>;
  order: Map<string, number>;
  big: CanvasNodeRecord[];
  /** The cells ever filled (kept on removal): an unbounded box is read within them. */
  span: [number, number, number, number];
  /** The marks of `near`, by place in the node list. */
  seen: Uint32Array | null;
  mark: number;
}

/** Above this share of changed records an update rebuilds the grid instead. */
const updateShare = 8;

export class SpatialIndex {
  // Null once a later index took the grid over (see `derive`); queries then scan.
  private grid: Grid | null;
  // The grid this index started with: indexes patched from one another share it, and with
  // it every record's place in the list (a patch only appends).
  private readonly lineage: Grid;

  constructor(
    readonly nodes: readonly CanvasNodeRecord[],
    private readonly w: SizeOf,
    private readonly h: SizeOf,
    private readonly cell = 512,
    grid?: Grid,
  ) {
    if (grid) {
      this.grid = this.lineage = grid;
      return;
    }
    this.grid = this.lineage = { cells: new Map(), order: new Map(), big: [], span: [Infinity, -Infinity, Infinity, -Infinity], seen: null, mark: 0 };
    nodes.forEach((n, i) => {
      this.grid?.order.set(n.id, i);
      this.place(n);
    });
  }

  /**
   * The index of `nodes`. When `prev` indexed the same ids in the same order and only
   * a few records changed (a drag, an edit), its grid is moved over and patched for
   * those records, so a frame of a drag costs a pass of identity checks instead of a
   * rebuild. `prev` keeps answering afterwards, by a scan.
   */
  static derive(prev: SpatialIndex | null, nodes: readonly CanvasNodeRecord[], w: SizeOf, h: SizeOf): SpatialIndex {
    if (!prev) return new SpatialIndex(nodes, w, h);
    const grid = prev.grid;
    if (grid && prev.nodes === nodes && prev.w === w && prev.h === h) return prev;
    const old = prev.nodes;
    // Records appended at the end (new nodes) are placed like changed ones.
    const added = nodes.length - old.length;
    if (!grid || prev.w !== w || prev.h !== h || added < 0 || added > 64) return new SpatialIndex(nodes, w, h, prev.cell);
    const changed: number[] = [];
    const limit = Math.max(64, nodes.length / updateShare);
    for (let i = 0; i < old.length; i += 1) {
      if (old[i] === nodes[i]) continue;
      if (old[i].id !== nodes[i].id || changed.length >= limit) return new SpatialIndex(nodes, w, h, prev.cell);
      changed.push(i);
    }
    prev.grid = null;
    const next = new SpatialIndex(nodes, w, h, prev.cell, grid);
    for (const i of changed) {
      next.remove(old[i]);
      next.place(nodes[i]);
    }
    for (let i = old.length; i < nodes.length; i += 1) {
      grid.order.set(nodes[i].id, i);
      next.place(nodes[i]);
    }
    return next;
  }

  /** Whether this index sizes the records by `w` and `h`. */
  sizedBy(w: SizeOf, h: SizeOf): boolean {
    return this.w === w && this.h === h;
  }

  /**
   * Whether this index was patched from `other` or `other` from it (or both from one
   * index): a record of `other`'s list has the same place in this one.
   */
  sharesPlacesWith(other: SpatialIndex): boolean {
    return this.lineage === other.lineage;
  }

  /** Whether `other` sizes the records as this index does. */
  sizesLike(other: SpatialIndex): boolean {
    return this.w === other.w && this.h === other.h;
  }

  private static key(cx: number, cy: number): number {
    return (cx + 0x8000) * 0x10000 + (cy + 0x8000);
  }

  rectOf(n: CanvasNodeRecord): Rect {
    const hw = this.w(n) / 2;
    const hh = this.h(n) / 2;
    return { left: n.x - hw, right: n.x + hw, top: n.y - hh, bottom: n.y + hh };
  }

  /** Grid cells of a record, or null when it spans too many to list (kept in `big`). */
  private span(n: CanvasNodeRecord): [number, number, number, number] | null {
    const r = this.rectOf(n);
    const c0 = Math.floor(r.left / this.cell);
    const c1 = Math.floor(r.right / this.cell);
    const r0 = Math.floor(r.top / this.cell);
    const r1 = Math.floor(r.bottom / this.cell);
    return (c1 - c0 + 1) * (r1 - r0 + 1) > 64 ? null : [c0, c1, r0, r1];
  }

  private place(n: CanvasNodeRecord): void {
    const grid = this.grid as Grid;
    const s = this.span(n);
    if (!s) {
      grid.big.push(n);
      return;
    }
    const all = grid.span;
    all[0] = Math.min(all[0], s[0]);
    all[1] = Math.max(all[1], s[1]);
    all[2] = Math.min(all[2], s[2]);
    all[3] = Math.max(all[3], s[3]);
    for (let cx = s[0]; cx <= s[1]; cx += 1)
      for (let cy = s[2]; cy <= s[3]; cy += 1) {
        const key = SpatialIndex.key(cx, cy);
        const list = grid.cells.get(key);
        if (list) list.push(n);
        else grid.cells.set(key, [n]);
      }
  }

  private remove(n: CanvasNodeRecord): void {
    const grid = this.grid as Grid;
    const s = this.span(n);
    if (!s) {
      grid.big = grid.big.filter((m) => m !== n);
      return;
    }
    for (let cx = s[0]; cx <= s[1]; cx += 1)
      for (let cy = s[2]; cy <= s[3]; cy += 1) {
        const key = SpatialIndex.key(cx, cy);
        const list = grid.cells.get(key);
        if (!list) continue;
        const at = list.indexOf(n);
        if (at < 0) continue;
        if (list.length === 1) grid.cells.delete(key);
        else list.splice(at, 1);
      }
  }

  /** Where a node stands in the node list. */
  position(id: string): number {
    return this.grid?.order.get(id) ?? this.nodes.findIndex((n) => n.id === id);
  }

  /**
   * The cells a box covers, within those ever filled; null when there is no grid or reading
   * them would visit more cells than the grid has (a scan of the list is cheaper).
   */
  private cellsOf(box: Rect, grid: Grid | null): [number, number, number, number] | null {
    if (!grid) return null;
    const all = grid.span;
    const c0 = Math.max(all[0], Math.floor(box.left / this.cell));
    const c1 = Math.min(all[1], Math.floor(box.right / this.cell));
    const r0 = Math.max(all[2], Math.floor(box.top / this.cell));
    const r1 = Math.min(all[3], Math.floor(box.bottom / this.cell));
    return Math.max(0, c1 - c0 + 1) * Math.max(0, r1 - r0 + 1) > grid.cells.size ? null : [c0, c1, r0, r1];
  }

  /** Nodes whose rectangle touches the box (which may be unbounded), in node-list order. */
  query(box: Rect): CanvasNodeRecord[] {
    const grid = this.grid;
    const cells = this.cellsOf(box, grid);
    if (!grid || !cells) return this.nodes.filter((n) => this.touches(n, box));
    const [c0, c1, r0, r1] = cells;
    const seen = new Set<string>();
    const out: CanvasNodeRecord[] = [];
    const consider = (n: CanvasNodeRecord) => {
      if (seen.has(n.id)) return;
      seen.add(n.id);
      if (this.touches(n, box)) out.push(n);
    };
    for (let cx = c0; cx <= c1; cx += 1)
      for (let cy = r0; cy <= r1; cy += 1) for (const n of grid.cells.get(SpatialIndex.key(cx, cy)) ?? []) consider(n);
    for (const n of grid.big) consider(n);
    return out.sort((a, b) => (grid.order.get(a.id) as number) - (grid.order.get(b.id) as number));
  }

  /**
   * Calls `visit` once for each node in the cells the box covers (which may be unbounded),
   * with its place in the node list, in no set order and untested: the caller tests what
   * it needs. Nothing is collected or sorted. With repeated ids every node is visited.
   */
  near(box: Rect, visit: (n: CanvasNodeRecord, position: number) => void): void {
    const grid = this.grid;
    const cells = this.cellsOf(box, grid);
    if (!grid || !cells || grid.order.size < this.nodes.length) {
      this.nodes.forEach(visit);
      return;
    }
    const [c0, c1, r0, r1] = cells;
    // A node on several cells is listed in each: a stamp per place in the list marks it seen.
    if (!grid.seen || grid.seen.length < this.nodes.length || grid.mark === 0xffffffff) {
      grid.seen = new Uint32Array(this.nodes.length + 64);
      grid.mark = 0;
    }
    const seen = grid.seen;
    const mark = ++grid.mark;
    const once = (n: CanvasNodeRecord) => {
      const i = grid.order.get(n.id) as number;
      if (seen[i] === mark) return;
      seen[i] = mark;
      visit(n, i);
    };
    for (let cx = c0; cx <= c1; cx += 1)
      for (let cy = r0; cy <= r1; cy += 1) {
        const list = grid.cells.get(SpatialIndex.key(cx, cy));
        if (list) for (const n of list) once(n);
      }
    for (const n of grid.big) once(n);
  }

  /**
   * Whether a node near the box passes `test` (which only a node touching the box may pass):
   * the cells are read without collecting, sorting or removing repeats, and the read stops at
   * the first node that passes.
   */
  some(box: Rect, test: (n: CanvasNodeRecord) => boolean): boolean {
    const grid = this.grid;
    const cells = this.cellsOf(box, grid);
    if (!grid || !cells) return this.nodes.some(test);
    const [c0, c1, r0, r1] = cells;
    for (let cx = c0; cx <= c1; cx += 1)
      for (let cy = r0; cy <= r1; cy += 1) {
        const list = grid.cells.get(SpatialIndex.key(cx, cy));
        if (list) for (const n of list) if (test(n)) return true;
      }
    return grid.big.some(test);
  }

  /** The node whose rectangle reaches lowest, the first in list order on a tie; null for none. */
  lowest(): CanvasNodeRecord | null {
    const grid = this.grid;
    let best: CanvasNodeRecord | null = null;
    let bottom = -Infinity;
    let at = Infinity;
    const consider = (n: CanvasNodeRecord, i: number) => {
      const b = n.y + this.h(n) / 2;
      if (b > bottom || (b === bottom && i < at)) [best, bottom, at] = [n, b, i];
    };
    if (!grid || grid.order.size < this.nodes.length) {
      this.nodes.forEach(consider);
      return best;
    }
    const place = (n: CanvasNodeRecord) => consider(n, grid.order.get(n.id) as number);
    grid.big.forEach(place);
    // The lowest bottom is in the lowest row of cells that lists any node.
    const [c0, c1, r0, r1] = grid.span;
    for (let cy = r1; cy >= r0; cy -= 1) {
      let any = false;
      for (let cx = c0; cx <= c1; cx += 1) {
        const list = grid.cells.get(SpatialIndex.key(cx, cy));
        if (list) {
          any = true;
          list.forEach(place);
        }
      }
      if (any) break;
    }
    return best;
  }

  /** Whether a node's rectangle touches the box. */
  touches(n: CanvasNodeRecord, box: Rect): boolean {
    return overlaps(this.rectOf(n), box);
  }
}

const overlaps = (r: Rect, box: Rect) => !(box.right < r.left || box.left > r.right || box.bottom < r.top || box.top > r.bottom);
