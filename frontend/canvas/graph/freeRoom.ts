// Room for a new node's centre inside a box (the view's clamp), between the boxes of centres
// that other nodes forbid: whether any is left, and the free centre nearest a start.

/** The centres a clamp allows: [left, top, right, bottom]. */
export type Bounds = readonly [number, number, number, number];

/** A forbidden box of centres, open on every side: (left, right) × (top, bottom). */
export type Forbidden = { left: number; right: number; top: number; bottom: number };

function settled(x: number, y: number, bounds: Bounds, free: (x: number, y: number) => boolean): { x: number; y: number } | null {
  const ex = Math.max(Math.abs(x), 1) * 1e-12;
  const ey = Math.max(Math.abs(y), 1) * 1e-12;
  for (const dy of [0, ey, -ey])
    for (const dx of [0, ex, -ex]) {
      const px = x + dx;
      const py = y + dy;
      if (px >= bounds[0] && px <= bounds[2] && py >= bounds[1] && py <= bounds[3] && free(px, py)) return { x: px, y: py };
    }
  return null;
}

/**
 * The boxes that reach into the bounds, by their left end, listed for each strip of rows they
 * cross: a row reads the boxes over it from its strip, in order, instead of asking the index.
 * Strips are about a box high (at least 1/1,024 of the bounds), so a box lies in about two.
 */
function rowStrips(forbidden: readonly Forbidden[], bounds: Bounds): { at: (y: number) => readonly Forbidden[]; step: number } {
  const [xlo, ylo, xhi, yhi] = bounds;
  const inside = forbidden
    .filter((f) => f.left < xhi && f.right > xlo && f.top < yhi && f.bottom > ylo)
    .sort((a, b) => (a.left < b.left ? -1 : a.left > b.left ? 1 : 0));
  if (!inside.length) return { at: () => inside, step: 0 };
  let high = 0;
  for (const f of inside) high += Math.min(f.bottom, yhi) - Math.max(f.top, ylo);
  const step = Math.max(high / inside.length, (yhi - ylo) / 1024);
  const count = step > 0 ? Math.floor((yhi - ylo) / step) + 1 : 1;
  const stripOf = (v: number) => (step > 0 ? Math.min(count - 1, Math.max(0, Math.floor((v - ylo) / step))) : 0);
  const strips: Forbidden[][] = Array.from({ length: count }, () => []);
  for (const f of inside) for (let j = stripOf(Math.max(f.top, ylo)), last = stripOf(Math.min(f.bottom, yhi)); j <= last; j += 1) strips[j].push(f);
  return { at: (y) => strips[stripOf(y)], step };
}

/**
 * Where on the rows lo…hi the nearest free spot to the start can be, by the boxes over all of
 * them: the start's column x0c, or when a run of those boxes (merged where they overlap; a
 * shared end is free) covers it, the nearer end of that run that lies in [xlo, xhi]; null when
 * neither does, and then no row of lo…hi has room (the boxes over one row alone are more).
 * `boxes` are sorted by their left end and include every box over the rows.
 */
function rowSpot(boxes: readonly Forbidden[], lo: number, hi: number, x0: number, x0c: number, xlo: number, xhi: number): number | null {
  let open = false;
  let left = 0;
  let right = 0;
  for (const f of boxes) {
    if (!(f.top < lo && hi < f.bottom)) continue;
    if (open && f.left < right) {
      right = Math.max(right, f.right);
      continue;
    }
    // A run ends here: past the start's column no later one covers it.
    if (open && left < x0c && x0c < right) break;
    open = f.left < x0c;
    if (!open) break;
    left = f.left;
    right = f.right;
  }
  if (!(open && left < x0c && x0c < right)) return x0c;
  const ends = [left, right].filter((v) => v >= xlo && v <= xhi);
  return ends.length ? ends.reduce((p, q) => (Math.abs(q - x0) < Math.abs(p - x0) ? q : p)) : null;
}

/**
 * The free centre inside `bounds` nearest (x0, y0), or null when none is free. Exact for boxes:
 * the nearest free point lies at the start's own row or at a row where a forbidden box begins or
 * ends (or on the bounds), and within a row at the start's column or at the end of a run of
 * forbidden boxes. `forbidden` holds every box that reaches into the bounds (and may hold more);
 * `open`, when given, the parts of the bounds outside which there is no room (`unheldParts`).
 */
export function nearestFreeInBounds(
  x0: number,
  y0: number,
  bounds: Bounds,
  forbidden: readonly Forbidden[],
  free: (x: number, y: number) => boolean,
  open?: readonly number[],
): { x: number; y: number } | null {
  const [xlo, ylo, xhi, yhi] = bounds;
  const clampX = (v: number) => Math.min(xhi, Math.max(xlo, v));
  const clampY = (v: number) => Math.min(yhi, Math.max(ylo, v));
  const rows = new Set<number>([clampY(y0), ylo, yhi]);
  for (const f of forbidden) {
    if (f.top >= ylo && f.top <= yhi) rows.add(f.top);
    if (f.bottom >= ylo && f.bottom <= yhi) rows.add(f.bottom);
  }
  const order = [...rows].sort((a, b) => Math.abs(a - y0) - Math.abs(b - y0));
  const strips = rowStrips(forbidden, bounds);
  // Where the rows run full, the boxes over a band of rows around one often shut them all:
  // bands found so far (lo, hi), the last few of which a row is looked up in.
  const reach = strips.step / 4;
  const shut: number[] = [];
  const isShut = (y: number) => {
    for (let i = shut.length - 2; i >= 0 && i >= shut.length - 8; i -= 2) if (shut[i] <= y && y <= shut[i + 1]) return true;
    return false;
  };
  const crossesOpen = (y: number) => {
    if (!open) return true;
    for (let i = 0; i < open.length; i += 4) if (open[i + 1] <= y && y <= open[i + 3]) return true;
    return false;
  };
  let best: { x: number; y: number } | null = null;
  let bestD = Infinity;
  let full = false;
  const x0c = clampX(x0);
  for (const y of order) {
    if ((y - y0) ** 2 >= bestD) break;
    if (isShut(y) || !crossesOpen(y)) continue;
    const boxes = strips.at(y);
    if (full && reach > 0 && rowSpot(boxes, y - reach, y + reach, x0, x0c, xlo, xhi) === null) {
      shut.push(y - reach, y + reach);
      continue;
    }
    const x = rowSpot(boxes, y, y, x0, x0c, xlo, xhi);
    full = x === null;
    if (x === null) continue;
    const d = (x - x0) ** 2 + (y - y0) ** 2;
    if (d >= bestD) continue;
    // Rounding of a box's end may leave the spot a hair inside it: the exact test decides, a
    // few units in the last place away.
    const spot = settled(x, y, bounds, free);
    if (!spot) continue;
    best = spot;
    bestD = d;
  }
  return best;
}

/**
 * The parts of `bounds` where the boxes may leave room (four numbers each: left, top, right,
 * bottom; none: no room at all), or null when that is not settled. The bounds are taken in tiles
 * of `unit` (the least size of a box), each split in halves (across its side longer in units)
 * until one box holds each part, as `held` answers (a part over twice the size last held is split
 * unasked); a part an eighth of a tile that none holds is kept as one that may have room. Null after eight questions a tile or past 16 such parts
 * (boxes that overlap by less, or a view with room in many places): the scan then reads it all.
 */
export function unheldParts(bounds: Bounds, held: (left: number, top: number, right: number, bottom: number) => boolean, unit: { width: number; height: number }): number[] | null {
  const [xlo, ylo, xhi, yhi] = bounds;
  const across = Math.max(1, Math.ceil((xhi - xlo) / unit.width));
  const down = Math.max(1, Math.ceil((yhi - ylo) / unit.height));
  if (!(across * down <= 1024)) return null;
  const budget = 8 * across * down + 64;
  const least = (unit.width * unit.height) / 8;
  // Closed parts still to hold, and those that may have room, four numbers each.
  const parts: number[] = [];
  const unheld: number[] = [];
  for (let i = 0; i < across; i += 1)
    for (let j = 0; j < down; j += 1)
      parts.push(
        i ? xlo + ((xhi - xlo) * i) / across : xlo,
        j ? ylo + ((yhi - ylo) * j) / down : ylo,
        i < across - 1 ? xlo + ((xhi - xlo) * (i + 1)) / across : xhi,
        j < down - 1 ? ylo + ((yhi - ylo) * (j + 1)) / down : yhi,
      );
  // The size of the part last held: a part over twice as large is split before it is asked about.
  let fits = Infinity;
  for (let asked = 0; parts.length; ) {
    if (asked === budget) return null;
    const bottom = parts.pop() as number;
    const right = parts.pop() as number;
    const top = parts.pop() as number;
    const left = parts.pop() as number;
    const size = (right - left) * (bottom - top);
    if (!(size > 2 * fits && size >= least)) {
      asked += 1;
      if (held(left, top, right, bottom)) {
        fits = size;
        continue;
      }
    }
    if (size < least) {
      if (unheld.push(left, top, right, bottom) > 4 * 16) return null;
    } else if ((right - left) / unit.width >= (bottom - top) / unit.height) {
      const mid = (left + right) / 2;
      parts.push(left, top, mid, bottom, mid, top, right, bottom);
    } else {
      const mid = (top + bottom) / 2;
      parts.push(left, top, right, mid, left, mid, right, bottom);
    }
  }
  return unheld;
}
