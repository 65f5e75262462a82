// Uniform grid over the world boxes of a list (edge paths, group frames), so culling asks
// only the cells the view covers instead of testing every box.
import type { Rect } from './spatialIndex';

const key = (cx: number, cy: number) => (cx + 0x8000) * 0x10000 + (cy + 0x8000);
/** A box over more cells than this is kept in a list that every query tests. */
const maxCells = 64;
/** Above this share of changed items a derive builds a new grid instead of patching. */
const updateShare = 8;

interface Grid {
  cells: Map<number, number[]>;
  big: Set<number>;
}

export class BoxIndex<T> {
  // Null once a later index took the grid over (see `derive`); queries then scan.
  private grid: Grid | null;

  private constructor(
    readonly items: readonly T[],
    private readonly boxes: readonly (Rect | null)[],
    private readonly boxOf: (item: T) => Rect | null,
    private readonly cell: number,
    grid?: Grid,
  ) {
    if (grid) {
      this.grid = grid;
      return;
    }
    this.grid = { cells: new Map(), big: new Set() };
    boxes.forEach((_, i) => this.place(i));
  }

  /** The index of `items`, each with the box `boxOf` gives (none: never answered). */
  static of<T>(items: readonly T[], boxOf: (item: T) => Rect | null, cell = 512): BoxIndex<T> {
    return new BoxIndex(items, items.map(boxOf), boxOf, cell);
  }

  /**
   * The index of `items`. When `prev` indexed a list of the same length with the same
   * `boxOf` and only a few items are other records (a drag frame), its grid is moved over
   * and patched for those; `prev` keeps answering afterwards, by a scan.
   */
  static derive<T>(prev: BoxIndex<T> | null, items: readonly T[], boxOf: (item: T) => Rect | null): BoxIndex<T> {
    if (!prev) return BoxIndex.of(items, boxOf);
    if (prev.items === items && prev.boxOf === boxOf) return prev;
    const grid = prev.grid;
    if (!grid || prev.boxOf !== boxOf || prev.items.length !== items.length) return BoxIndex.of(items, boxOf, prev.cell);
    const changed: number[] = [];
    const limit = Math.max(64, items.length / updateShare);
    for (let i = 0; i < items.length; i += 1) {
      if (prev.items[i] === items[i]) continue;
      if (changed.length >= limit) return BoxIndex.of(items, boxOf, prev.cell);
      changed.push(i);
    }
    prev.grid = null;
    const boxes = [...prev.boxes];
    const next = new BoxIndex(items, boxes, boxOf, prev.cell, grid);
    for (const i of changed) {
      next.unplace(i);
      boxes[i] = boxOf(items[i]);
      next.place(i);
    }
    return next;
  }

  /** Grid cells of a box, or null when it spans too many to list (kept in `big`). */
  private span(b: Rect): [number, number, number, number] | null {
    const c0 = Math.floor(b.left / this.cell);
    const c1 = Math.floor(b.right / this.cell);
    const r0 = Math.floor(b.top / this.cell);
    const r1 = Math.floor(b.bottom / this.cell);
    return (c1 - c0 + 1) * (r1 - r0 + 1) <= maxCells ? [c0, c1, r0, r1] : null;
  }

  /** Runs `at` for each grid cell of item i's box, or `big` when the box spans too many. */
  private cellsOf(i: number, at: (key: number) => void, big: () => void): void {
    const b = this.boxes[i];
    if (!b) return;
    const s = this.span(b);
    if (!s) return big();
    for (let cx = s[0]; cx <= s[1]; cx += 1) for (let cy = s[2]; cy <= s[3]; cy += 1) at(key(cx, cy));
  }

  private place(i: number): void {
    const grid = this.grid as Grid;
    this.cellsOf(
      i,
      (k) => {
        const list = grid.cells.get(k);
        if (list) list.push(i);
        else grid.cells.set(k, [i]);
      },
      () => grid.big.add(i),
    );
  }

  private unplace(i: number): void {
    const grid = this.grid as Grid;
    this.cellsOf(
      i,
      (k) => {
        const list = grid.cells.get(k);
        const at = list ? list.indexOf(i) : -1;
        if (!list || at < 0) return;
        if (list.length === 1) grid.cells.delete(k);
        else list.splice(at, 1);
      },
      () => grid.big.delete(i),
    );
  }

  /** Positions in the list of the items whose box touches `box`, ascending. */
  query(box: Rect): number[] {
    const touches = (i: number) => {
      const b = this.boxes[i];
      return !!b && !(box.right < b.left || box.left > b.right || box.bottom < b.top || box.top > b.bottom);
    };
    const grid = this.grid;
    const c0 = Math.floor(box.left / this.cell);
    const c1 = Math.floor(box.right / this.cell);
    const r0 = Math.floor(box.top / this.cell);
    const r1 = Math.floor(box.bottom / this.cell);
    if (!grid || !((c1 - c0 + 1) * (r1 - r0 + 1) <= grid.cells.size)) {
      const out: number[] = [];
      for (let i = 0; i < this.boxes.length; i += 1) if (touches(i)) out.push(i);
      return out;
    }
    const seen = new Set<number>(grid.big);
    for (let cx = c0; cx <= c1; cx += 1)
      for (let cy = r0; cy <= r1; cy += 1) for (const i of grid.cells.get(key(cx, cy)) ?? []) seen.add(i);
    return [...seen].filter(touches).sort((a, b) => a - b);
  }
}
