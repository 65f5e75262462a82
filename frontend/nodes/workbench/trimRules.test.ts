import { describe, expect, test } from 'vitest';
import { clipRange, formatTrimTime, isPlayableSelection, markPosition, timeAtPointer, trimHandleStep, trimScale } from './trimRules';

describe('formatTrimTime', () => {
  test.each([
    [-1, '00:00.0'],
    [Number.NaN, '00:00.0'],
    [Number.POSITIVE_INFINITY, '00:00.0'],
    [0, '00:00.0'],
    [65.3, '01:05.3'],
    [3725.5, '62:05.5'],
    [59.94, '00:59.9'],
    // Rounded before splitting: never "00:60.0".
    [59.96, '01:00.0'],
    [119.95, '02:00.0'],
  ])('%s s → %s', (seconds, text) => expect(formatTrimTime(seconds)).toBe(text));
});

describe('trimHandleStep', () => {
  const d = 10;
  test.each([
    { name: 'start past the end stays 0.1 s before it', handle: 'start' as const, m: 9, s: [2, 5], want: [4.9, 5], seek: 4.9 },
    { name: 'end to the far left stays 0.1 s after the start', handle: 'end' as const, m: 0, s: [2, 5], want: [2, 2.1], seek: 2.05 },
    { name: 'start seeks to the start', handle: 'start' as const, m: 1.5, s: [2, 5], want: [1.5, 5], seek: 1.5 },
    { name: 'end seeks 0.05 s before the end', handle: 'end' as const, m: 7, s: [2, 5], want: [2, 7], seek: 6.95 },
    { name: 'end beyond the video is clamped to its length', handle: 'end' as const, m: 99, s: [2, 5], want: [2, 10], seek: 9.95 },
    { name: 'start before 0 is clamped to 0', handle: 'start' as const, m: -3, s: [2, 5], want: [0, 5], seek: 0 },
    { name: 'end dragged left at the track end: clamps come last', handle: 'end' as const, m: 0, s: [9.95, 10], want: [9.95, 10], seek: 9.95 },
  ])('$name', ({ handle, m, s, want, seek }) => {
    const got = trimHandleStep(handle, m, { startSeconds: s[0], endSeconds: s[1] }, d);
    expect(got.selection.startSeconds).toBeCloseTo(want[0], 9);
    expect(got.selection.endSeconds).toBeCloseTo(want[1], 9);
    expect(got.seek).toBeCloseTo(seek, 9);
  });

  test('a video shorter than 0.1 s gets a shorter selection', () => {
    const start = trimHandleStep('start', 0.06, { startSeconds: 0, endSeconds: 0.06 }, 0.06);
    expect(start.selection).toEqual({ startSeconds: 0, endSeconds: 0.06 });
    const end = trimHandleStep('end', 0, { startSeconds: 0, endSeconds: 0.06 }, 0.06);
    expect(end.selection).toEqual({ startSeconds: 0, endSeconds: 0.06 });
    expect(end.seek).toBeCloseTo(0.01, 9);
  });
});

describe('trim scale', () => {
  test('before the duration is known: frame 0 %..100 %, playhead and marks at 0 %', () => {
    expect(trimScale(0, { startSeconds: 0, endSeconds: 0 }, 3)).toEqual({ start: 0, end: 100, playhead: 0, length: 0 });
    expect(markPosition(2, 0)).toBe(0);
    expect(timeAtPointer(50, { left: 0, width: 100 }, 0)).toBe(0);
  });

  test('positions, clamped playhead and marks', () => {
    expect(trimScale(10, { startSeconds: 2, endSeconds: 5 }, 12)).toEqual({ start: 20, end: 50, playhead: 100, length: 3 });
    expect(trimScale(10, { startSeconds: 6, endSeconds: 5 }, -1).length).toBe(0);
    expect(markPosition(11, 10)).toBe(100);
    expect(markPosition(2.5, 10)).toBe(25);
  });

  test('time at a pointer, clamped, 0 without a box', () => {
    expect(timeAtPointer(150, { left: 100, width: 200 }, 10)).toBe(2.5);
    expect(timeAtPointer(50, { left: 100, width: 200 }, 10)).toBe(0);
    expect(timeAtPointer(900, { left: 100, width: 200 }, 10)).toBe(10);
    expect(timeAtPointer(150, { left: 100, width: 0 }, 10)).toBe(0);
    expect(timeAtPointer(150, null, 10)).toBe(0);
  });
});

describe('the 0.1 s minimum, in whole milliseconds', () => {
  // A start handle held against the end: start = end − 0.1 leaves a length just under 0.1.
  test.each([
    ['5.3 − (5.3 − 0.1)', 5.3 - 0.1, 5.3, true],
    ['0.2 to 0.3', 0.2, 0.3, true],
    ['0 to 0.1', 0, 0.1, true],
    ['99 ms', 1, 1.099, false],
    ['99.4 ms', 1, 1.0994, false],
  ])('%s: playable %s, and the clip range passes the shell check in double precision', (_, start, end, playable) => {
    expect(isPlayableSelection(end - start)).toBe(playable);
    if (!playable) return;
    const r = clipRange(start, end);
    expect(r.endSeconds - r.startSeconds >= 0.1).toBe(true);
    expect(Math.round((r.endSeconds - r.startSeconds) * 1000)).toBe(100);
    expect(Math.round(r.startSeconds * 1000)).toBe(Math.round(start * 1000));
  });

  test('a longer selection is sent as whole milliseconds', () => {
    expect(clipRange(1.23456, 2.0004)).toEqual({ startSeconds: 1.235, endSeconds: 2 });
  });
});
