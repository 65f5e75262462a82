// The crop rectangle's drag rules, apart from the overlay so they can be checked as tables.

/** A crop rectangle in fractions 0..1 of the displayed image's box, origin top left. */
export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type CropDragMode = 'move' | 'north-west' | 'north-east' | 'south-west' | 'south-east';

/** The overlay's on-screen box, in window pixels, measured at every move. */
export interface CropBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

interface CropPointer {
  /** Pointer position when the drag began, window pixels. */
  startX: number;
  startY: number;
  /** Pointer position now, window pixels. */
  x: number;
  y: number;
}

const minCropSide = 0.05;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A ratio that locks the resize: finite and above 0, else free resizing. */
function usableAspectRatio(ratio: number | null | undefined): number | null {
  return typeof ratio === 'number' && Number.isFinite(ratio) && ratio > 0 ? ratio : null;
}

/**
 * The rectangle a drag step reports, or null when the step reports nothing
 * (the box has no size, or a locked resize has no room for the smallest rectangle).
 */
export function nextCropRect(
  mode: CropDragMode,
  start: CropRect,
  pointer: CropPointer,
  box: CropBox,
  aspectRatio: number | null | undefined,
): CropRect | null {
  if (!(box.width > 0) || !(box.height > 0)) return null;
  const dx = (pointer.x - pointer.startX) / box.width;
  const dy = (pointer.y - pointer.startY) / box.height;
  if (mode === 'move') {
    return {
      ...start,
      x: clamp(start.x + dx, 0, 1 - start.width),
      y: clamp(start.y + dy, 0, 1 - start.height),
    };
  }
  const west = mode.endsWith('west');
  const north = mode.startsWith('north');
  const ratio = usableAspectRatio(aspectRatio);
  if (ratio === null) {
    // Free resize follows the pointer's travel; the edges the mode does not name stay.
    const right = start.x + start.width;
    const bottom = start.y + start.height;
    const left = west ? clamp(start.x + dx, 0, right - minCropSide) : start.x;
    const top = north ? clamp(start.y + dy, 0, bottom - minCropSide) : start.y;
    const newRight = west ? right : clamp(right + dx, start.x + minCropSide, 1);
    const newBottom = north ? bottom : clamp(bottom + dy, start.y + minCropSide, 1);
    return { x: left, y: top, width: newRight - left, height: newBottom - top };
  }
  // Locked resize follows the pointer's position, anchored at the opposite corner.
  const ax = west ? start.x + start.width : start.x;
  const ay = north ? start.y + start.height : start.y;
  const sx = west ? -1 : 1;
  const sy = north ? -1 : 1;
  const px = clamp((pointer.x - box.left) / box.width, 0, 1);
  const py = clamp((pointer.y - box.top) / box.height, 0, 1);
  const ww = Math.max(0, sx * (px - ax));
  const wh = Math.max(0, sy * (py - ay));
  const g = (ratio * box.height) / box.width;
  const rx = sx === 1 ? 1 - ax : ax;
  const ry = sy === 1 ? 1 - ay : ay;
  const hmin = Math.max(minCropSide, minCropSide / g);
  const hmax = Math.min(ry, rx / g);
  if (hmax < hmin) return null;
  const wanted = Math.abs(ww - start.width) >= Math.abs(wh - start.height) * g ? ww / g : wh;
  const h = clamp(wanted, hmin, hmax);
  const w = h * g;
  return { x: sx === 1 ? ax : ax - w, y: sy === 1 ? ay : ay - h, width: w, height: h };
}
