// Pixel edits of an image (crop, quarter turns, mirrors), the crop ratio table, the
// flattened picture of an image with its layers, and the view zoom about a point.
import type { CropRect } from './cropRect';

/** A failure's own message, else the fallback text. */
export const messageOf = (e: unknown, fallback: string) => (e instanceof Error && e.message) || (typeof e === 'string' && e) || fallback;

export type ImageOperation =
  | { type: 'crop'; rect: CropRect }
  | { type: 'rotate'; degrees: -90 | 90 }
  | { type: 'flip'; axis: 'horizontal' | 'vertical' };

export type ImageOperationKey = 'crop' | 'rotate-left' | 'rotate-right' | 'flip-horizontal' | 'flip-vertical';

interface ProcessedImage {
  blob: Blob;
  width: number;
  height: number;
  mimeType: 'image/png';
}

export type CropRatioId = 'original' | 'free' | '1:1' | '4:3' | '3:4' | '16:9' | '9:16';

export const cropRatioOptions: readonly { id: CropRatioId; label: string; ratio: number | 'image' | null }[] = [
  { id: 'original', label: '原图', ratio: 'image' },
  { id: 'free', label: '自由', ratio: null },
  { id: '1:1', label: '1:1', ratio: 1 },
  { id: '4:3', label: '4:3', ratio: 4 / 3 },
  { id: '3:4', label: '3:4', ratio: 3 / 4 },
  { id: '16:9', label: '16:9', ratio: 16 / 9 },
  { id: '9:16', label: '9:16', ratio: 9 / 16 },
];

export const wholeImage: CropRect = { x: 0, y: 0, width: 1, height: 1 };
export const openingCropRect: CropRect = { x: 0.1, y: 0.1, width: 0.8, height: 0.8 };

export const multiAngleInstruction = '生成同一主体的正面、左侧面、右侧面、背面和近景，保持身份、服装、材质、光线与画风一致。';

/** The ratio the crop overlay gets for an option: the image's own for "original", null for "free". */
export function cropOverlayRatio(id: CropRatioId, imageAspect: number): number | null {
  const option = cropRatioOptions.find((o) => o.id === id);
  if (!option || option.ratio === null) return null;
  return option.ratio === 'image' ? imageAspect : option.ratio;
}

/** The largest centred rectangle of ratio `target` in an image of aspect `aspect`. */
export function cropRectForRatio(aspect: number, target: number): CropRect {
  const ok = (v: number) => Number.isFinite(v) && v > 0;
  if (!ok(aspect) || !ok(target) || Math.abs(aspect - target) < 0.0001) return { ...wholeImage };
  if (aspect > target) {
    const width = target / aspect;
    return { x: (1 - width) / 2, y: 0, width, height: 1 };
  }
  const height = aspect / target;
  return { x: 0, y: (1 - height) / 2, width: 1, height };
}

/** max(0.01, width / height) of the natural size, else the node's size, else 1. */
export function imageAspectOf(natural: { width: number; height: number } | null, node: { width?: unknown; height?: unknown }): number {
  const w = natural?.width || (typeof node.width === 'number' && node.width) || 1;
  const h = natural?.height || (typeof node.height === 'number' && node.height) || 1;
  return Math.max(0.01, w / h);
}

export const operationKeyOf = (op: ImageOperation): ImageOperationKey =>
  op.type === 'crop' ? 'crop' : op.type === 'rotate' ? (op.degrees < 0 ? 'rotate-left' : 'rotate-right') : op.axis === 'horizontal' ? 'flip-horizontal' : 'flip-vertical';

export function loadImageElement(src: string, error = '无法读取当前图片'): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = 'async';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(error));
    img.src = src;
  });
}

export function createProcessingCanvas(width: number, height: number, error = '无法创建图片处理画布') {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(error);
  return { canvas, ctx };
}

export function canvasToPngBlob(canvas: HTMLCanvasElement): Promise<ProcessedImage> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve({ blob, width: canvas.width, height: canvas.height, mimeType: 'image/png' }) : reject(new Error('无法编码图片处理结果'))), 'image/png'),
  );
}

type Source = string | HTMLImageElement | HTMLCanvasElement;

const sizeOf = (s: HTMLImageElement | HTMLCanvasElement) =>
  s instanceof HTMLCanvasElement
    ? { w: Math.max(1, s.width), h: Math.max(1, s.height) }
    : { w: Math.max(1, s.naturalWidth || s.width), h: Math.max(1, s.naturalHeight || s.height) };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The source pixel rectangle of a crop: at least 1 px, never outside the picture. */
function cropSourceRect(rect: CropRect, w: number, h: number) {
  const x = clamp(rect.x, 0, 1);
  const y = clamp(rect.y, 0, 1);
  const rw = Math.min(Math.max(rect.width, 0.01), 1 - x);
  const rh = Math.min(Math.max(rect.height, 0.01), 1 - y);
  const width = Math.max(1, Math.round(rw * w));
  const height = Math.max(1, Math.round(rh * h));
  // A left edge at the last pixel still leaves one pixel to take.
  const left = Math.min(Math.round(x * w), w - width);
  const top = Math.min(Math.round(y * h), h - height);
  return { left: Math.max(0, left), top: Math.max(0, top), width, height };
}

export async function applyImageOperation(source: Source, op: ImageOperation): Promise<ProcessedImage> {
  const picture = typeof source === 'string' ? await loadImageElement(source) : source;
  const { w, h } = sizeOf(picture);
  if (op.type === 'crop') {
    const r = cropSourceRect(op.rect, w, h);
    const { canvas, ctx } = createProcessingCanvas(r.width, r.height);
    ctx.drawImage(picture, r.left, r.top, r.width, r.height, 0, 0, r.width, r.height);
    return canvasToPngBlob(canvas);
  }
  if (op.type === 'rotate') {
    const { canvas, ctx } = createProcessingCanvas(h, w);
    ctx.translate(canvas.width / 2, canvas.height / 2);
    ctx.rotate((op.degrees * Math.PI) / 180);
    ctx.drawImage(picture, -w / 2, -h / 2, w, h);
    return canvasToPngBlob(canvas);
  }
  const { canvas, ctx } = createProcessingCanvas(w, h);
  if (op.axis === 'horizontal') {
    ctx.translate(w, 0);
    ctx.scale(-1, 1);
  } else {
    ctx.translate(0, h);
    ctx.scale(1, -1);
  }
  ctx.drawImage(picture, 0, 0, w, h);
  return canvasToPngBlob(canvas);
}

/**
 * The picture (a data address) with the visible layer pictures over it, stretched over
 * the whole canvas in list order. The canvas has the picture's natural size, else
 * `fallback`, else 1024 × 1024.
 */
export async function composeLayers(pictureDataUrl: string, layers: readonly { visible: boolean; dataUrl: string }[], fallback: { width: number; height: number } | null): Promise<HTMLCanvasElement> {
  const base = await loadImageElement(pictureDataUrl, '无法合成编辑画面');
  const width = base.naturalWidth || fallback?.width || 1024;
  const height = base.naturalHeight || fallback?.height || 1024;
  const { canvas, ctx } = createProcessingCanvas(width, height, '无法创建编辑画布');
  ctx.drawImage(base, 0, 0, canvas.width, canvas.height);
  for (const layer of layers) {
    if (!layer.visible || !layer.dataUrl) continue;
    const img = await loadImageElement(layer.dataUrl, '无法合成编辑画面');
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  }
  return canvas;
}

const minViewZoom = 0.2;
const maxViewZoom = 5;
export const wheelZoomFactor = (deltaY: number) => Math.exp(-deltaY * 0.006);
/** Wheel deltas in lines count 16 px each. */
export const wheelPixels = (delta: number, deltaMode: number) => delta * (deltaMode === 1 ? 16 : 1);

/** Zoom and pan after zooming to `requested` about an offset (cx, cy) from the view's centre. */
export function zoomAbout(zoom: number, pan: { x: number; y: number }, requested: number, cx: number, cy: number) {
  const next = clamp(requested, minViewZoom, maxViewZoom);
  const k = next / zoom;
  return { zoom: next, pan: { x: cx - (cx - pan.x) * k, y: cy - (cy - pan.y) * k } };
}

/** The prompt with a text added on its own line, unless it is already there. */
export function appendPromptLine(prompt: string, text: string): string {
  const p = prompt.trim();
  const t = text.trim();
  if (!t || p.includes(t)) return p;
  return p ? `${p}\n${t}` : t;
}
