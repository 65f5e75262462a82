// Pixel work of the lasso selection: fill, cut, lift into a floating region and repaint a move.
import { cloneCanvas, makeCanvas } from '../document/pictures';
import type { BoardPoint, LassoMove, PixelBox } from '../frame/state';
import { shiftPoints, tracePolygon } from './lassoGeometry';

export type { LassoMove } from '../frame/state';

function fillPolygon(ctx: CanvasRenderingContext2D, points: readonly BoardPoint[], mode: GlobalCompositeOperation, alpha: number, color: string) {
  ctx.save();
  ctx.globalCompositeOperation = mode;
  ctx.globalAlpha = alpha;
  ctx.fillStyle = color;
  if (tracePolygon(ctx, points)) ctx.fill();
  ctx.restore();
}

/** Paints the polygon over the picture (nonzero rule). */
export const paintSelectionFill = (ctx: CanvasRenderingContext2D, points: readonly BoardPoint[], color: string, opacity: number) =>
  fillPolygon(ctx, points, 'source-over', opacity, color);

/** Leaves the polygon's pixels fully transparent (partly along the anti-aliased edge). */
export const cutSelection = (ctx: CanvasRenderingContext2D, points: readonly BoardPoint[]) => fillPolygon(ctx, points, 'destination-out', 1, 'rgba(0,0,0,1)');

/** The box's pixels masked to the polygon, on a canvas of the box's size; none without a context. */
export function copySelection(canvas: HTMLCanvasElement, points: readonly BoardPoint[], box: PixelBox): HTMLCanvasElement | null {
  const region = makeCanvas({ w: box.w, h: box.h });
  const ctx = region.getContext('2d');
  if (!ctx) return null;
  ctx.drawImage(canvas, box.x, box.y, box.w, box.h, 0, 0, box.w, box.h);
  fillPolygon(ctx, shiftPoints(points, -box.x, -box.y), 'destination-in', 1, '#000000');
  return region;
}

/** Cuts the lifted region out of the canvas and keeps the cut canvas as the base of the move. */
export function cutForMove(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D, points: BoardPoint[], box: PixelBox, start: BoardPoint, selectionCanvas: HTMLCanvasElement): LassoMove {
  cutSelection(ctx, points);
  return { start, originalPoints: points, baseCanvas: cloneCanvas(canvas), selectionCanvas, bbox: box };
}

/** One clear and two draws: the cut-out base, then the region at the offset, clipped by the canvas edges. */
export function drawSelectionMove(ctx: CanvasRenderingContext2D, move: LassoMove, dx: number, dy: number) {
  ctx.save();
  ctx.globalCompositeOperation = 'source-over';
  ctx.globalAlpha = 1;
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  ctx.drawImage(move.baseCanvas, 0, 0);
  ctx.drawImage(move.selectionCanvas, move.bbox.x + dx, move.bbox.y + dy);
  ctx.restore();
}
