// Media kinds, MIME types by extension, and the node sizes media start from.
export type MediaKind = 'image' | 'video' | 'audio';

export const defaultNodeWidth = 320;
export const defaultNodeHeight = 180;
export const defaultAudioNodeHeight = 144;

export function defaultMediaNodeSize(kind: string): { width: number; height: number } {
  return { width: defaultNodeWidth, height: kind === 'audio' ? defaultAudioNodeHeight : defaultNodeHeight };
}

export const imageExtensions = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'] as const;
export const videoExtensions = ['mp4', 'mov', 'avi', 'webm', 'mkv'] as const;
export const audioExtensions = ['mp3', 'wav', 'ogg', 'flac', 'aac', 'm4a'] as const;

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot === -1 ? '' : name.slice(dot + 1).toLowerCase();
}

export const hasExtension = (name: string, list: readonly string[]) =>
  list.some((ext) => name.toLowerCase().endsWith(`.${ext}`));

export function mediaKindOf(name: string, mimeType?: string | null): MediaKind {
  const type = (mimeType ?? '').toLowerCase();
  if (type.startsWith('video/') || hasExtension(name, videoExtensions)) return 'video';
  if (type.startsWith('audio/') || hasExtension(name, audioExtensions)) return 'audio';
  return 'image';
}

const mimeByExtension: Record<string, string> = {
  jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp',
  bmp: 'image/bmp', svg: 'image/svg+xml', mp4: 'video/mp4', mov: 'video/quicktime',
  avi: 'video/x-msvideo', webm: 'video/webm', mkv: 'video/x-matroska', mp3: 'audio/mpeg',
  wav: 'audio/wav', ogg: 'audio/ogg', flac: 'audio/flac', aac: 'audio/aac', m4a: 'audio/mp4',
};

export function mimeTypeOf(name: string, givenType?: string | null): string {
  if (givenType) return givenType;
  return mimeByExtension[extensionOf(name)] ?? 'application/octet-stream';
}

function gcd(a: number, b: number): number {
  while (b) [a, b] = [b, a % b];
  return a;
}

/** Node size for a picture of width x height pixels (see the size rules). */
export function fitMediaNodeSize(
  width: number,
  height: number,
  shortCap: number = defaultNodeHeight,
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

export function mediaNodeSizeForPixels(kind: string, width: number, height: number): { width: number; height: number } {
  if (kind === 'audio') return defaultMediaNodeSize('audio');
  return fitMediaNodeSize(Math.max(width, 16), Math.max(height, 9), 180, 600);
}

export function aspectRatioLabel(width?: number | null, height?: number | null): string | undefined {
  if (!width || !height) return undefined;
  const g = gcd(Math.round(width), Math.round(height)) || 1;
  return `${Math.round(width / g)}:${Math.round(height / g)}`;
}
