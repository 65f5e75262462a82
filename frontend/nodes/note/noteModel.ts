// The note of a node: its record, the 1000 × 1000 note space stretched over a surface
// larger than the node, the shapes of its strokes, and their drawing into exported media.

interface NotePoint {
  x: number;
  y: number;
}

export interface NoteStroke {
  id: string;
  points: NotePoint[];
  color: string;
  size: number;
  opacity: number;
  kind: 'freehand' | 'rect' | 'arrow' | 'text' | 'selection';
  filled?: boolean;
  fillOpacity?: number;
  text?: string;
}

export interface NodeNote {
  text: string;
  strokes: NoteStroke[];
  workflow: 'annotation';
  collapsed: false;
  updatedAt: number;
}

export const noteSpaceSize = 1000;
/** The surface around the node box, in percent of the node's size. */
export const noteSurfaceBounds = { left: -12, top: -20, width: 124, height: 140 } as const;
/** The node box inside note space. */
export const noteMediaFrame = {
  left: (12 / 124) * noteSpaceSize,
  top: (20 / 140) * noteSpaceSize,
  width: (100 / 124) * noteSpaceSize,
  height: (100 / 140) * noteSpaceSize,
} as const;

export const notePalette = ['#ff3158', '#ff8a34', '#ffd84a', '#45d483', '#33d6c2', '#4aa8ff', '#a96bff', '#f5f5f5'] as const;
export const defaultNoteColor = '#ff3158';
export const defaultCustomNoteColor = '#ff66c4';
export const noteSizeRange = { min: 2, max: 12 } as const;

const randomTail = (n: number) => Array.from({ length: n }, () => Math.floor(Math.random() * 36).toString(36)).join('');
export const newNoteStrokeId = (now = Date.now()) => `note_stroke_${now}_${randomTail(5)}`;

/** The stored note read back: text and strokes, anything else as empty. */
export function readNote(value: unknown): { text: string; strokes: NoteStroke[] } {
  const note = (value && typeof value === 'object' ? value : {}) as { text?: unknown; strokes?: unknown };
  const strokes = Array.isArray(note.strokes) ? (note.strokes.filter((s) => s && typeof s === 'object' && Array.isArray((s as NoteStroke).points)) as NoteStroke[]) : [];
  return { text: typeof note.text === 'string' ? note.text : '', strokes };
}

export const noteRecord = (text: string, strokes: NoteStroke[], now = Date.now()): NodeNote => ({ text, strokes, workflow: 'annotation', collapsed: false, updatedAt: now });

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A screen point in note space over the surface's box; (0, 0) without a laid-out box. */
export function clampNotePoint(clientX: number, clientY: number, box: { left: number; top: number; width: number; height: number } | null | undefined): NotePoint {
  if (!box || !box.width || !box.height) return { x: 0, y: 0 };
  return {
    x: clamp(((clientX - box.left) / box.width) * noteSpaceSize, 0, noteSpaceSize),
    y: clamp(((clientY - box.top) / box.height) * noteSpaceSize, 0, noteSpaceSize),
  };
}

/** The fill opacity box: clamped to 0..100, a non-number as 0. */
export function clampFillPercent(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? clamp(Math.round(n), 0, 100) : 0;
}

export function freehandPath(points: readonly NotePoint[]): string {
  if (!points.length) return '';
  const [first, ...rest] = points;
  if (!rest.length) return `M ${first.x} ${first.y} L ${first.x + 0.1} ${first.y + 0.1}`;
  return `M ${first.x} ${first.y} ${rest.map((p) => `L ${p.x} ${p.y}`).join(' ')}`;
}

export function strokeBox(points: readonly NotePoint[]): { x: number; y: number; width: number; height: number } {
  const a = points[0];
  const b = points[points.length - 1];
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

/** The two lines of an open arrow head at `to`, each 30° off the reversed direction. */
export function arrowHead(from: NotePoint, to: NotePoint, length: number): [NotePoint, NotePoint] {
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  const side = (d: number) => ({ x: to.x - length * Math.cos(angle + d), y: to.y - length * Math.sin(angle + d) });
  return [side(Math.PI / 6), side(-Math.PI / 6)];
}

interface NoteExportTransform {
  scaleX: number;
  scaleY: number;
  offsetX: number;
  offsetY: number;
  strokeScaleX: number;
  strokeScaleY: number;
}

/** Note space → media pixels for media of W × H shown with `fit` in the node frame of a Sw × Sh surface. */
export function noteExportTransform(w: number, h: number, sw: number, sh: number, fit: 'contain' | 'cover'): NoteExportTransform {
  const fw = Math.max(1, (sw * 100) / 124);
  const fh = Math.max(1, (sh * 100) / 140);
  const sx = fw / Math.max(1, w);
  const sy = fh / Math.max(1, h);
  const s = Math.max(fit === 'contain' ? Math.min(sx, sy) : Math.max(sx, sy), Number.EPSILON);
  const ox = (fw - w * s) / 2;
  const oy = (fh - h * s) / 2;
  const ux = fw / noteMediaFrame.width;
  const uy = fh / noteMediaFrame.height;
  return {
    scaleX: ux / s,
    scaleY: uy / s,
    offsetX: (-noteMediaFrame.left * ux - ox) / s,
    offsetY: (-noteMediaFrame.top * uy - oy) / s,
    strokeScaleX: 1 / s,
    strokeScaleY: 1 / s,
  };
}

/** Draws the strokes into a 2D context through the transform (selections and empty strokes skipped). */
export function drawNoteStrokes(g: CanvasRenderingContext2D, strokes: readonly NoteStroke[], t: NoteExportTransform): void {
  const map = (p: NotePoint) => ({ x: p.x * t.scaleX + t.offsetX, y: p.y * t.scaleY + t.offsetY });
  const k = (Math.abs(t.strokeScaleX || t.scaleX) + Math.abs(t.strokeScaleY || t.scaleY)) / 2;
  g.save();
  for (const stroke of strokes) {
    if (stroke.kind === 'selection' || !stroke.points?.length) continue;
    g.save();
    g.globalAlpha = stroke.opacity;
    g.strokeStyle = stroke.color;
    g.fillStyle = stroke.color;
    g.lineCap = 'round';
    g.lineJoin = 'round';
    g.lineWidth = Math.max(1, stroke.size * k);
    const first = map(stroke.points[0]);
    const last = map(stroke.points[stroke.points.length - 1]);
    if (stroke.kind === 'text') {
      const size = Math.max(12, Math.max(22, stroke.size * 8) * Math.abs(t.scaleY));
      g.font = `600 ${size}px sans-serif`;
      g.lineWidth = Math.max(1, size * 0.05);
      g.strokeStyle = 'rgba(0,0,0,0.55)';
      g.strokeText(stroke.text ?? '', first.x, first.y);
      g.fillText(stroke.text ?? '', first.x, first.y);
    } else if (stroke.kind === 'rect') {
      const x = Math.min(first.x, last.x);
      const y = Math.min(first.y, last.y);
      const w = Math.abs(last.x - first.x);
      const h = Math.abs(last.y - first.y);
      if (stroke.filled) {
        g.globalAlpha = stroke.fillOpacity ?? 0.22 * stroke.opacity;
        g.fillRect(x, y, w, h);
        g.globalAlpha = stroke.opacity;
      }
      g.strokeRect(x, y, w, h);
    } else if (stroke.kind === 'arrow') {
      const head = arrowHead(first, last, Math.max(10, stroke.size * k * 5));
      g.beginPath();
      g.moveTo(first.x, first.y);
      g.lineTo(last.x, last.y);
      for (const p of head) {
        g.moveTo(last.x, last.y);
        g.lineTo(p.x, p.y);
      }
      g.stroke();
    } else {
      g.beginPath();
      g.moveTo(first.x, first.y);
      if (stroke.points.length === 1) g.lineTo(first.x + 0.1, first.y + 0.1);
      for (const p of stroke.points.slice(1).map(map)) g.lineTo(p.x, p.y);
      g.stroke();
    }
    g.restore();
  }
  g.restore();
}
