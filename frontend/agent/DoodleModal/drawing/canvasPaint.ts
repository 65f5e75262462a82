// Painting on the working canvas: stroke dots and segments, PNG reads and flattening.
import type { CanvasSize } from '../document/document';
import { fillWhite, makeCanvas } from '../document/pictures';
import type { BoardPoint } from '../frame/state';

export interface StrokePaint {
  /** The eraser takes coverage away ("destination-out"); the brush paints over ("source-over"). */
  erase: boolean;
  color: string;
  opacity: number;
  /** Width in canvas pixels, already scaled by pressure. */
  width: number;
}

function withPaint(ctx: CanvasRenderingContext2D, paint: StrokePaint, draw: () => void) {
  ctx.save();
  ctx.globalAlpha = paint.opacity;
  ctx.globalCompositeOperation = paint.erase ? 'destination-out' : 'source-over';
  const colour = paint.erase ? 'rgba(0,0,0,1)' : paint.color;
  ctx.fillStyle = colour;
  ctx.strokeStyle = colour;
  draw();
  ctx.restore();
}

/** The press of a stroke: a filled circle whose diameter is the width. */
export function paintStrokeDot(ctx: CanvasRenderingContext2D, p: BoardPoint, paint: StrokePaint) {
  withPaint(ctx, paint, () => {
    ctx.beginPath();
    ctx.arc(p.x, p.y, paint.width / 2, 0, Math.PI * 2);
    ctx.fill();
  });
}

/** One pointer move of a stroke: a straight round-capped line, painted on its own so translucent joints build up. */
export function paintStrokeSegment(ctx: CanvasRenderingContext2D, a: BoardPoint, b: BoardPoint, paint: StrokePaint) {
  withPaint(ctx, paint, () => {
    ctx.lineWidth = paint.width;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.beginPath();
    ctx.moveTo(a.x, a.y);
    ctx.lineTo(b.x, b.y);
    ctx.stroke();
  });
}

/** The canvas as PNG, transparency kept; none when it cannot be read (no context, or a tainted canvas). */
export function canvasToPng(canvas: HTMLCanvasElement | null): string | null {
  if (!canvas?.getContext('2d')) return null;
  try {
    return canvas.toDataURL('image/png');
  } catch {
    return null;
  }
}

/** The canvas drawn over opaque white, so the picture has no transparent pixels. */
export function flattenedToPng(canvas: HTMLCanvasElement | null, size: CanvasSize): string | null {
  if (!canvas?.getContext('2d')) return null;
  const out = makeCanvas(size);
  const ctx = out.getContext('2d');
  if (!ctx) return null;
  fillWhite(ctx, size);
  ctx.drawImage(canvas, 0, 0);
  return canvasToPng(out);
}
