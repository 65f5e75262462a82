// Board pictures: PNG data URLs of exactly the canvas size, opaque white under the drawing.
import type { CanvasSize } from './document';

export function loadImage(source: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = 'async';
    // A remote picture drawn without CORS would taint the canvas: every later read of it, the
    // save included, would fail. Asked for with CORS it either loads readable or not at all.
    if (/^https?:/i.test(source)) img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('图片加载失败'));
    img.src = source;
  });
}

export function fillWhite(ctx: CanvasRenderingContext2D, size: CanvasSize): void {
  ctx.save();
  ctx.globalCompositeOperation = 'source-over';
  ctx.globalAlpha = 1;
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, size.w, size.h);
  ctx.restore();
}

/** Where an image of iw × ih lands when fitted inside the size and centred. */
export function containedRect(iw: number, ih: number, size: CanvasSize): { x: number; y: number; width: number; height: number } {
  const s = Math.min(size.w / iw, size.h / ih);
  return { x: (size.w - iw * s) / 2, y: (size.h - ih * s) / 2, width: iw * s, height: ih * s };
}

export function drawContained(ctx: CanvasRenderingContext2D, img: CanvasImageSource & { naturalWidth?: number; naturalHeight?: number; width?: number | SVGAnimatedLength; height?: number | SVGAnimatedLength }, size: CanvasSize): void {
  const dim = (natural: number | undefined, plain: unknown) => natural || (typeof plain === 'number' ? plain : 0) || 1;
  const r = containedRect(dim(img.naturalWidth, img.width), dim(img.naturalHeight, img.height), size);
  ctx.drawImage(img, r.x, r.y, r.width, r.height);
}

export function makeCanvas(size: CanvasSize): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = size.w;
  canvas.height = size.h;
  return canvas;
}

export function cloneCanvas(canvas: HTMLCanvasElement): HTMLCanvasElement {
  const c = makeCanvas({ w: canvas.width, h: canvas.height });
  c.getContext('2d')?.drawImage(canvas, 0, 0);
  return c;
}

// Encoding a blank canvas takes tens of milliseconds at full size; every board of a size shares one.
const blankBySize = new Map<string, string>();

export function blankBoardBitmap(size: CanvasSize): string {
  const key = `${size.w}x${size.h}`;
  const known = blankBySize.get(key);
  if (known) return known;
  const canvas = makeCanvas(size);
  const ctx = canvas.getContext('2d');
  if (ctx) fillWhite(ctx, size);
  const url = canvas.toDataURL('image/png');
  if (ctx && url.startsWith('data:image/png')) blankBySize.set(key, url);
  return url;
}

export async function boardBitmapFromImage(size: CanvasSize, source: string): Promise<string> {
  const img = await loadImage(source);
  const canvas = makeCanvas(size);
  const ctx = canvas.getContext('2d');
  if (!ctx) return source;
  fillWhite(ctx, size);
  drawContained(ctx, img, size);
  return canvas.toDataURL('image/png');
}

/**
 * A board picture taken to a canvas size: blank without a picture. A picture that cannot be
 * decoded (a project media reference that could not be read) is kept as it stands, since a
 * blank in its place would throw the drawing away at the next save.
 */
export async function boardBitmapForSize(source: string | null | undefined, size: CanvasSize): Promise<string> {
  if (!source) return blankBoardBitmap(size);
  try {
    return await boardBitmapFromImage(size, source);
  } catch {
    return source;
  }
}
