// STAND-IN: replaced by the media store's `store/media/mediaKinds` (fitMediaNodeSize)
// once it lands on main; same signature.
function gcd(a: number, b: number): number {
  while (b) [a, b] = [b, a % b];
  return a;
}

export function fitMediaNodeSize(
  width: number,
  height: number,
  shortCap = 180,
  longCap?: number,
): { width: number; height: number } {
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round(height));
  const g = gcd(w, h);
  const a = w / g;
  const b = h / g;
  const s = Math.min(a, b);
  const l = Math.max(a, b);
  if (s > shortCap) {
    const r = width / height;
    let outW = r >= 1 ? shortCap * r : shortCap;
    let outH = r >= 1 ? shortCap : shortCap / r;
    const larger = Math.max(outW, outH);
    if (longCap !== undefined && larger > longCap) {
      outW = (outW * longCap) / larger;
      outH = (outH * longCap) / larger;
    }
    return { width: Math.round(outW), height: Math.round(outH) };
  }
  let m = Math.max(1, Math.round(shortCap / s));
  if (longCap !== undefined) m = Math.max(1, Math.min(m, Math.floor(longCap / l)));
  return { width: a * m, height: b * m };
}

export interface ImportedMedia {
  type: string;
  relativePath: string;
  aspectRatio?: string;
  width?: number;
  height?: number;
  sizeBytes?: number;
  mimeType?: string;
  name?: string;
  previewStatus?: string;
  [field: string]: unknown;
}
