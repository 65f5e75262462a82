// Vector strokes of a drawing layer: ids, paths, painting, hit tests and the redo stack.

export interface StrokePoint {
  x: number;
  y: number;
}

export interface DoodleStroke {
  id: string;
  kind: 'freehand' | 'rect';
  points: StrokePoint[];
  color: string;
  size: number;
  opacity: number;
}

export interface DoodleLayer {
  id: string;
  name: string;
  dataUrl: string;
  visible: boolean;
  strokes: DoodleStroke[];
}

export interface SelectionRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const mediaDrawColors = ['#ff0000', '#ffffff', '#111827', '#3b82f6', '#22c55e', '#f59e0b'] as const;
const redoLimit = 80;
/** Freehand points closer than this to the last one are dropped. */
export const pointSpacing = 1.5;

const rand5 = () => Math.random().toString(36).slice(2, 7).padEnd(5, '0');
export const strokeId = (kind: DoodleStroke['kind'], now = Date.now()) => `${kind === 'rect' ? 'media_rect_' : 'media_stroke_'}${now}_${rand5()}`;

export function cloneDoodleStrokes(strokes: readonly DoodleStroke[] | null | undefined): DoodleStroke[] {
  return (strokes ?? []).map((s) => ({ ...s, points: s.points.map((p) => ({ x: p.x, y: p.y })) }));
}

/** Whether two stroke lists draw the same: the live strokes of a layer against those its picture was made from. */
export function sameStrokes(a: readonly DoodleStroke[], b: readonly DoodleStroke[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  return a.every((s, i) => {
    const t = b[i];
    if (s === t) return true;
    if (s.id !== t.id || s.kind !== t.kind || s.color !== t.color || s.size !== t.size || s.opacity !== t.opacity || s.points.length !== t.points.length) return false;
    return s.points.every((p, j) => p.x === t.points[j].x && p.y === t.points[j].y);
  });
}

/** The five points of a rectangle frame from one corner to the other. */
export function rectPoints(a: StrokePoint, b: StrokePoint): StrokePoint[] {
  return [{ x: a.x, y: a.y }, { x: b.x, y: a.y }, { x: b.x, y: b.y }, { x: a.x, y: b.y }, { x: a.x, y: a.y }];
}

const n = (v: number) => String(Math.round(v * 100) / 100);

/** The SVG path of a stroke: a dot for one point, straight lines when closed, else quadratic curves through the inner points. */
export function doodleStrokeToPath(points: readonly StrokePoint[], closed = false): string {
  if (!points.length) return '';
  const [first] = points;
  if (points.length === 1) return `M ${n(first.x)} ${n(first.y)} L ${n(first.x + 0.01)} ${n(first.y + 0.01)}`;
  if (points.length === 2) return `M ${n(first.x)} ${n(first.y)} L ${n(points[1].x)} ${n(points[1].y)}`;
  const parts = [`M ${n(first.x)} ${n(first.y)}`];
  if (closed) {
    for (const p of points.slice(1)) parts.push(`L ${n(p.x)} ${n(p.y)}`);
    return parts.join(' ');
  }
  for (let i = 1; i < points.length - 1; i += 1) {
    const p = points[i];
    const next = points[i + 1];
    parts.push(`Q ${n(p.x)} ${n(p.y)} ${n((p.x + next.x) / 2)} ${n((p.y + next.y) / 2)}`);
  }
  const last = points[points.length - 1];
  parts.push(`L ${n(last.x)} ${n(last.y)}`);
  return parts.join(' ');
}

export function drawVectorStrokeOnCanvas(ctx: CanvasRenderingContext2D, stroke: DoodleStroke): void {
  const pts = stroke.points;
  if (!pts.length) return;
  ctx.save();
  ctx.globalAlpha = stroke.opacity;
  ctx.strokeStyle = stroke.color;
  ctx.lineWidth = stroke.size;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.beginPath();
  ctx.moveTo(pts[0].x, pts[0].y);
  if (pts.length === 1) ctx.lineTo(pts[0].x + 0.01, pts[0].y + 0.01);
  else if (stroke.kind === 'rect') for (const p of pts.slice(1)) ctx.lineTo(p.x, p.y);
  else {
    for (let i = 1; i < pts.length - 1; i += 1) ctx.quadraticCurveTo(pts[i].x, pts[i].y, (pts[i].x + pts[i + 1].x) / 2, (pts[i].y + pts[i + 1].y) / 2);
    ctx.lineTo(pts[pts.length - 1].x, pts[pts.length - 1].y);
  }
  ctx.stroke();
  ctx.restore();
}

function distanceToSegment(p: StrokePoint, a: StrokePoint, b: StrokePoint): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len = dx * dx + dy * dy;
  if (len === 0) return Math.hypot(p.x - a.x, p.y - a.y);
  const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

/** The newest stroke within `tolerance` of the point (segments count half the stroke's width more). */
export function hitStroke(strokes: readonly DoodleStroke[], p: StrokePoint, tolerance: number): DoodleStroke | null {
  for (let i = strokes.length - 1; i >= 0; i -= 1) {
    const s = strokes[i];
    const pts = s.points;
    if (!pts.length) continue;
    if (Math.hypot(p.x - pts[0].x, p.y - pts[0].y) <= tolerance) return s;
    for (let j = 0; j < pts.length - 1; j += 1) if (distanceToSegment(p, pts[j], pts[j + 1]) <= tolerance + s.size / 2) return s;
  }
  return null;
}

export const boxSelectTolerance = (drawSize: number) => Math.max(2 * drawSize, 14);
export const eraserTolerance = (drawSize: number) => Math.max(2.5 * drawSize, 18);

export function normalizeRect(r: SelectionRect): SelectionRect {
  return { x: Math.min(r.x, r.x + r.width), y: Math.min(r.y, r.y + r.height), width: Math.abs(r.width), height: Math.abs(r.height) };
}

/** Ids of the strokes with at least one point inside the box (edges included). */
export function strokesInBox(strokes: readonly DoodleStroke[], box: SelectionRect): string[] {
  const r = normalizeRect(box);
  return strokes.filter((s) => s.points.some((p) => p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height)).map((s) => s.id);
}

/** The redo stack after an undo of `stroke`: newest first, at most 80. */
export const pushRedo = (stack: readonly DoodleStroke[], stroke: DoodleStroke) => [stroke, ...stack].slice(0, redoLimit);

export const layerHasContent = (l: Pick<DoodleLayer, 'dataUrl' | 'strokes'>) => !!l.dataUrl || (l.strokes?.length ?? 0) > 0;

/** The stored `doodleLayers` as layer records; anything malformed is left out. */
export function readLayers(value: unknown): DoodleLayer[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((l): l is Record<string, unknown> => !!l && typeof l === 'object' && typeof (l as { id?: unknown }).id === 'string')
    .map((l) => ({
      id: l.id as string,
      name: typeof l.name === 'string' ? l.name : '',
      dataUrl: typeof l.dataUrl === 'string' ? l.dataUrl : '',
      visible: l.visible !== false,
      strokes: Array.isArray(l.strokes) ? cloneDoodleStrokes(l.strokes as DoodleStroke[]) : [],
    }));
}

/** A new layer id "layer_<ms>", bumped past ids already in use. */
export function newLayerId(existing: readonly { id: string }[], now = Date.now()): string {
  const used = new Set(existing.map((l) => l.id));
  let ms = now;
  while (used.has(`layer_${ms}`)) ms += 1;
  return `layer_${ms}`;
}

/**
 * The panel order (top entry first, "base" last) after a change of the live list: kept
 * entries in their order, new ids in front (in reverse stored order, so the last stored
 * layer is on top), then "base". Answers `previous` itself when nothing changed.
 */
export function nextPanelOrder(previous: readonly string[], layers: readonly { id: string }[]): readonly string[] {
  const ids = new Set(layers.map((l) => l.id));
  const kept = previous.filter((id) => id !== 'base' && ids.has(id));
  const known = new Set(kept);
  const fresh = layers.map((l) => l.id).filter((id) => !known.has(id)).reverse();
  const next = [...fresh, ...kept, 'base'];
  return next.length === previous.length && next.every((id, i) => id === previous[i]) ? previous : next;
}

/** The stored list in the order the panel shows (top first = stored last). */
export const layersInPanelOrder = <T extends { id: string }>(order: readonly string[], layers: readonly T[]): T[] => {
  const byId = new Map(layers.map((l) => [l.id, l]));
  return order
    .filter((id) => id !== 'base')
    .map((id) => byId.get(id))
    .filter((l): l is T => !!l)
    .reverse();
};

/** Panel order after dropping `dragged` onto `target`, or null when nothing moves. */
export function movedPanelOrder(order: readonly string[], dragged: string, target: string): string[] | null {
  if (!dragged || dragged === target || dragged === 'base') return null;
  const from = order.indexOf(dragged);
  const to = order.indexOf(target);
  if (from < 0 || to < 0) return null;
  const next = order.filter((id) => id !== dragged);
  next.splice(to, 0, dragged);
  // "base" stays last.
  const withoutBase = next.filter((id) => id !== 'base');
  return [...withoutBase, 'base'];
}
