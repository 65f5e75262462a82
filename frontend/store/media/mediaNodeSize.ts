// The size of a node that shows imported media: audio takes the node width and the audio
// height; other media keep their aspect ratio with the shorter side fitted to the node's.
import { fitMediaNodeSize } from './mediaKinds';

export interface SizedMedia {
  type: string;
  aspectRatio?: string;
  width?: number;
  height?: number;
}

function ratioOf(text: unknown): [number, number] | null {
  if (typeof text !== 'string') return null;
  const parts = text.split(':');
  if (parts.length !== 2) return null;
  const w = Number(parts[0]);
  const h = Number(parts[1]);
  return w > 0 && h > 0 && Number.isFinite(w) && Number.isFinite(h) ? [w, h] : null;
}

export function mediaNodeSize(media: SizedMedia, defaultWidth: number, defaultHeight: number, audioHeight = defaultHeight): { width: number; height: number } {
  if (media.type === 'audio') return { width: defaultWidth, height: audioHeight };
  const cap = Math.min(defaultWidth, defaultHeight);
  const ratio = ratioOf(media.aspectRatio);
  if (ratio) return fitMediaNodeSize(ratio[0], ratio[1], cap);
  const w = media.width ?? 0;
  const h = media.height ?? 0;
  const d = w > 0 && h > 0 ? w / h : defaultWidth / defaultHeight;
  return fitMediaNodeSize(Math.round(d * 10000), 10000, cap);
}
