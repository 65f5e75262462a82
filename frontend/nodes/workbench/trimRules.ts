// The trim bar's rules: its time texts, its scale and one step of a handle drag.

export interface TrimSelection {
  startSeconds: number;
  endSeconds: number;
}

export type TrimHandle = 'start' | 'end';

/** Gap the handles keep while it fits inside the video. */
const minTrimGap = 0.1;
/** The end handle shows the frame this far before the end. */
const endSeekLead = 0.05;

const pad2 = (n: number) => String(n).padStart(2, '0');

/**
 * "mm:ss.s" without hours. The time is rounded to tenths first, so 59.96 s reads
 * "01:00.0" and never "00:60.0".
 */
export function formatTrimTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '00:00.0';
  const tenths = Math.round(seconds * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = tenths - minutes * 600;
  return `${pad2(minutes)}:${(rest / 10).toFixed(1).padStart(4, '0')}`;
}

const percent = (t: number, duration: number) => (duration > 0 ? Math.min(100, Math.max(0, (t / duration) * 100)) : 0);

/** Positions on the track, in percent of its width. */
export function trimScale(duration: number, selection: TrimSelection, currentTime: number) {
  const d = duration > 0 ? duration : 0;
  return {
    start: d > 0 ? (selection.startSeconds / d) * 100 : 0,
    end: d > 0 ? (selection.endSeconds / d) * 100 : 100,
    playhead: percent(Math.min(d, Math.max(0, currentTime)), d),
    length: Math.max(0, selection.endSeconds - selection.startSeconds),
  };
}

/** A still-frame mark's position, percent of the track width. */
export const markPosition = (t: number, duration: number) => percent(t, duration);

/** The time under a pointer from the track's box in window pixels; 0 without a usable box or duration. */
export function timeAtPointer(clientX: number, track: { left: number; width: number } | null | undefined, duration: number): number {
  if (!track || !(track.width > 0) || !(duration > 0)) return 0;
  const t = ((clientX - track.left) / track.width) * duration;
  return Math.min(duration, Math.max(0, t));
}

/**
 * One step of a handle drag from the latest selection: the gap of 0.1 s comes before
 * the clamps to [0, duration], so a very short video may get a shorter selection.
 * Returns the new selection and the time the player should show.
 */
export function trimHandleStep(handle: TrimHandle, pointerTime: number, latest: TrimSelection, duration: number): { selection: TrimSelection; seek: number } {
  let start = latest.startSeconds;
  let end = latest.endSeconds;
  if (handle === 'start') start = Math.min(pointerTime, latest.endSeconds - minTrimGap);
  else end = Math.max(pointerTime, latest.startSeconds + minTrimGap);
  start = Math.max(0, start);
  end = Math.min(duration, end);
  return {
    selection: { startSeconds: start, endSeconds: end },
    seek: handle === 'start' ? start : Math.max(start, end - endSeekLead),
  };
}

const wholeMs = (seconds: number) => Math.round(seconds * 1000);

/** A selection long enough to preview or cut, compared in whole milliseconds: a handle step leaves 5.3 − 5.2 = 0.0999… */
export const isPlayableSelection = (length: number) => wholeMs(length) >= wholeMs(minTrimGap);

/**
 * The range a clip is cut from: whole milliseconds, the end lifted by a microsecond where the
 * shell's check (end − start ≥ 0.1 in double precision, so 0.3 − 0.2 fails) would refuse a
 * span of 100 ms. The cut reads the times to the millisecond, so the lift never shows.
 */
export function clipRange(startSeconds: number, endSeconds: number): TrimSelection {
  const start = wholeMs(startSeconds) / 1000;
  let end = wholeMs(endSeconds) / 1000;
  if (end - start < minTrimGap && isPlayableSelection(end - start)) end = start + minTrimGap + 1e-6;
  return { startSeconds: start, endSeconds: end };
}
