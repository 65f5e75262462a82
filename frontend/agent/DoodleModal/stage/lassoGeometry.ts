// Geometry of the lasso: outlines as polygons of board points, their boxes, hit tests and path text.
import type { CanvasSize } from '../document/document';
import type { BoardPoint, PixelBox } from '../frame/state';

export type { PixelBox } from '../frame/state';

/** Lasso points closer than this (board pixels) to the last one are not collected. */
export const lassoPointSpacing = 3;

/** The region tools shown as tool buttons. */
export const lassoTools = [{ id: 'lasso', label: '套索' }] as const;

export const hasSelection = (points: readonly BoardPoint[]) => points.length >= 3;

/** Builds the closed polygon path; callers fill it with the default nonzero rule. */
export function tracePolygon(ctx: Pick<CanvasRenderingContext2D, 'beginPath' | 'moveTo' | 'lineTo' | 'closePath'>, points: readonly BoardPoint[]): boolean {
  if (!hasSelection(points)) return false;
  ctx.beginPath();
  ctx.moveTo(points[0].x, points[0].y);
  for (const p of points.slice(1)) ctx.lineTo(p.x, p.y);
  ctx.closePath();
  return true;
}

/** Whole-pixel box around the points, clipped to the canvas, at least 1 x 1. */
export function lassoBounds(points: readonly BoardPoint[], size: CanvasSize): PixelBox | null {
  if (!hasSelection(points)) return null;
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const x = Math.max(0, Math.floor(Math.min(...xs)));
  const y = Math.max(0, Math.floor(Math.min(...ys)));
  const right = Math.min(size.w, Math.ceil(Math.max(...xs)));
  const bottom = Math.min(size.h, Math.ceil(Math.max(...ys)));
  return { x, y, w: Math.max(1, right - x), h: Math.max(1, bottom - y) };
}

/** Even-odd crossing test with a ray towards +x. */
export function pointInPolygon(p: BoardPoint, points: readonly BoardPoint[]): boolean {
  if (!hasSelection(points)) return false;
  let inside = false;
  for (let i = 0, j = points.length - 1; i < points.length; j = i, i += 1) {
    const a = points[i];
    const b = points[j];
    if (a.y > p.y !== b.y > p.y && p.x < ((b.x - a.x) * (p.y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

/** The draft with p appended, unless p lies closer than the spacing to the last point. */
export function appendLassoPoint(draft: readonly BoardPoint[], p: BoardPoint): readonly BoardPoint[] {
  const last = draft[draft.length - 1];
  if (last && Math.hypot(p.x - last.x, p.y - last.y) < lassoPointSpacing) return draft;
  return [...draft, p];
}

export const shiftPoints = (points: readonly BoardPoint[], dx: number, dy: number): BoardPoint[] => points.map((p) => ({ x: p.x + dx, y: p.y + dy }));
