// Uniform grid over node rectangles for culling and hit tests.
import type { CanvasNodeRecord, SizeOf } from './records';

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export class SpatialIndex {
  private cells = new Map<number, CanvasNodeRecord[]>();
  private order = new Map<string, number>();
  private big: CanvasNodeRecord[] = [];

  constructor(
    readonly nodes: readonly CanvasNodeRecord[],
    private readonly w: SizeOf,
    private readonly h: SizeOf,
    private readonly cell = 512,
  ) {
    nodes.forEach((n, i) => {
      this.order.set(n.id, i);
      const r = this.rectOf(n);
      const c0 = Math.floor(r.left / cell);
      const c1 = Math.floor(r.right / cell);
      const r0 = Math.floor(r.top / cell);
      const r1 = Math.floor(r.bottom / cell);
      if ((c1 - c0 + 1) * (r1 - r0 + 1) > 64) {
        this.big.push(n);
        return;
      }
      for (let cx = c0; cx <= c1; cx += 1)
        for (let cy = r0; cy <= r1; cy += 1) {
          const key = SpatialIndex.key(cx, cy);
          const list = this.cells.get(key);
          if (list) list.push(n);
          else this.cells.set(key, [n]);
        }
    });
  }

  private static key(cx: number, cy: number): number {
    return (cx + 0x8000) * 0x10000 + (cy + 0x8000);
  }

  rectOf(n: CanvasNodeRecord): Rect {
    const hw = this.w(n) / 2;
    const hh = this.h(n) / 2;
    return { left: n.x - hw, right: n.x + hw, top: n.y - hh, bottom: n.y + hh };
  }

  /** Nodes whose rectangle touches the box, in node-list order. */
  query(box: Rect): CanvasNodeRecord[] {
    const c0 = Math.floor(box.left / this.cell);
    const c1 = Math.floor(box.right / this.cell);
    const r0 = Math.floor(box.top / this.cell);
    const r1 = Math.floor(box.bottom / this.cell);
    if ((c1 - c0 + 1) * (r1 - r0 + 1) > this.cells.size) return this.nodes.filter((n) => this.touches(n, box));
    const seen = new Set<string>();
    const out: CanvasNodeRecord[] = [];
    const consider = (n: CanvasNodeRecord) => {
      if (seen.has(n.id)) return;
      seen.add(n.id);
      if (this.touches(n, box)) out.push(n);
    };
    for (let cx = c0; cx <= c1; cx += 1)
      for (let cy = r0; cy <= r1; cy += 1) for (const n of this.cells.get(SpatialIndex.key(cx, cy)) ?? []) consider(n);
    for (const n of this.big) consider(n);
    return out.sort((a, b) => (this.order.get(a.id) as number) - (this.order.get(b.id) as number));
  }

  private touches(n: CanvasNodeRecord, box: Rect): boolean {
    const r = this.rectOf(n);
    return !(box.right < r.left || box.left > r.right || box.bottom < r.top || box.top > r.bottom);
  }
}
