// Pure rules of the node video player: time text, the shared poster cache, capture times
// and the still-frame markers.

/** Minutes and seconds, each at least two digits; not finite or negative gives "00:00". */
export function formatVideoTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '00:00';
  const whole = Math.floor(seconds);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(whole / 60))}:${two(whole % 60)}`;
}

const posterCacheLimit = 24;
/** One cache for the whole frontend: video address → JPEG data URL, least recently used first. */
export const videoPosterCache = new Map<string, string>();

export function readCachedPoster(address: string): string {
  const poster = videoPosterCache.get(address);
  if (poster === undefined) return '';
  videoPosterCache.delete(address);
  videoPosterCache.set(address, poster);
  return poster;
}

export function storeCachedPoster(address: string, dataUrl: string): void {
  videoPosterCache.delete(address);
  videoPosterCache.set(address, dataUrl);
  while (videoPosterCache.size > posterCacheLimit) {
    const oldest = videoPosterCache.keys().next().value as string;
    videoPosterCache.delete(oldest);
  }
}

/** Without autoplay a fresh video steps off 0 so that a first picture shows. */
export const firstFrameSeek = (duration: number) => Math.min(0.08, duration / 100);

export type CaptureKind = 'first' | 'last' | 'current';
export const captureMenuItems: readonly { kind: CaptureKind; label: string }[] = [
  { kind: 'first', label: '截取首帧' },
  { kind: 'last', label: '截取尾帧' },
  { kind: 'current', label: '截取当前帧' },
];

/** The time a capture menu item takes its frame at. */
export function captureTime(kind: CaptureKind, duration: number, position: number): number {
  if (kind === 'first') return 0;
  if (kind === 'last') return Math.max(0, (Number.isFinite(duration) ? duration : 0) - 0.05);
  return position;
}

/** The markers with `seconds` added, unless one lies within 0.05 s of it; ascending. */
export function addStillFrameMarker(markers: readonly number[], seconds: number): readonly number[] {
  if (!Number.isFinite(seconds) || markers.some((m) => Math.abs(m - seconds) <= 0.05 + 1e-9)) return markers;
  return [...markers, seconds].sort((a, b) => a - b);
}

/** Where play starts: the range start when the video ended or sits at the range's end. */
export function playStart(range: { startSeconds: number; endSeconds: number }, position: number, ended: boolean): number | null {
  const { startSeconds, endSeconds } = range;
  if (ended) return startSeconds;
  if (Number.isFinite(endSeconds) && endSeconds > startSeconds && position >= endSeconds - 0.05) return startSeconds;
  return null;
}
