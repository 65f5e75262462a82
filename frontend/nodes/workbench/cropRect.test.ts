import { describe, expect, test } from 'vitest';
import { nextCropRect, type CropBox, type CropDragMode, type CropRect } from './cropRect';

const box800x400: CropBox = { left: 0, top: 0, width: 800, height: 400 };
const rect = (x: number, y: number, width: number, height: number): CropRect => ({ x, y, width, height });

interface Case {
  name: string;
  mode: CropDragMode;
  start: CropRect;
  /** Pointer travel or position, window pixels. */
  from: [number, number];
  to: [number, number];
  box?: CropBox;
  ratio?: number | null;
  want: CropRect | null;
}

const cases: Case[] = [
  { name: 'a 0.5-wide rectangle moved far right stops at x 0.5', mode: 'move', start: rect(0.2, 0.3, 0.5, 0.4), from: [100, 100], to: [5000, 100], want: rect(0.5, 0.3, 0.5, 0.4) },
  { name: 'moved up past the top stops at y 0', mode: 'move', start: rect(0.2, 0.3, 0.5, 0.4), from: [100, 100], to: [100, -900], want: rect(0.2, 0, 0.5, 0.4) },
  { name: 'free resize from top left past bottom right keeps the far edges, sides 0.05', mode: 'north-west', start: rect(0.2, 0.2, 0.4, 0.4), from: [160, 80], to: [2000, 2000], want: rect(0.55, 0.55, 0.05, 0.05) },
  { name: 'free resize of bottom right beyond the image stops at 1', mode: 'south-east', start: rect(0.2, 0.2, 0.4, 0.4), from: [480, 240], to: [3000, 3000], want: rect(0.2, 0.2, 0.8, 0.8) },
  { name: 'free resize of top right moves only the top and right edges', mode: 'north-east', start: rect(0.2, 0.2, 0.4, 0.4), from: [480, 80], to: [560, 40], want: rect(0.2, 0.1, 0.5, 0.5) },
  { name: 'locked 1:1 on 800 x 400: bottom right of the full rectangle to the middle', mode: 'south-east', start: rect(0, 0, 1, 1), from: [800, 400], to: [400, 200], ratio: 1, want: rect(0, 0, 0.5, 1) },
  { name: 'locked 1:1 on 800 x 400: smallest height 0.1', mode: 'south-east', start: rect(0, 0, 1, 1), from: [800, 400], to: [0, 0], ratio: 1, want: rect(0, 0, 0.05, 0.1) },
  { name: 'locked resize without room for the smallest rectangle reports nothing', mode: 'south-east', start: rect(0.2, 0.94, 0.3, 0.06), from: [400, 400], to: [500, 400], ratio: 1, want: null },
  { name: 'locked north-west is anchored at the bottom right', mode: 'north-west', start: rect(0.5, 0.5, 0.5, 0.5), from: [400, 200], to: [0, 0], ratio: 1, want: rect(0.5, 0, 0.5, 1) },
  { name: 'a ratio that is not usable resizes freely', mode: 'south-east', start: rect(0, 0, 0.5, 0.5), from: [400, 200], to: [480, 240], ratio: Number.NaN, want: rect(0, 0, 0.6, 0.6) },
  { name: 'a box without size reports nothing', mode: 'move', start: rect(0, 0, 0.5, 0.5), from: [0, 0], to: [10, 10], box: { left: 0, top: 0, width: 0, height: 400 }, want: null },
  // Zoom 2: the 400 px image box is 800 px on screen, so 100 screen px move it by 0.125.
  { name: 'at zoom 2, 100 screen px across a 400 px box move it by 0.125', mode: 'move', start: rect(0.1, 0.1, 0.5, 0.5), from: [300, 300], to: [400, 300], box: { left: 200, top: 100, width: 800, height: 600 }, want: rect(0.225, 0.1, 0.5, 0.5) },
];

describe('nextCropRect', () => {
  test.each(cases)('$name', ({ mode, start, from, to, box, ratio, want }) => {
    const got = nextCropRect(mode, start, { startX: from[0], startY: from[1], x: to[0], y: to[1] }, box ?? box800x400, ratio ?? null);
    if (want === null) return expect(got).toBeNull();
    expect(got).not.toBeNull();
    for (const k of ['x', 'y', 'width', 'height'] as const) expect(got![k]).toBeCloseTo(want[k], 9);
  });

  test('every resize stays inside the image with sides at least 0.05', () => {
    const modes: CropDragMode[] = ['north-west', 'north-east', 'south-west', 'south-east'];
    for (const mode of modes) {
      for (const ratio of [null, 1, 16 / 9, 9 / 16]) {
        for (const [x, y] of [[-500, -500], [2000, 2000], [400, 200], [0, 400], [800, 0]]) {
          const got = nextCropRect(mode, rect(0.3, 0.3, 0.3, 0.3), { startX: 400, startY: 200, x, y }, box800x400, ratio);
          if (!got) continue;
          expect(got.x).toBeGreaterThanOrEqual(-1e-9);
          expect(got.y).toBeGreaterThanOrEqual(-1e-9);
          expect(got.x + got.width).toBeLessThanOrEqual(1 + 1e-9);
          expect(got.y + got.height).toBeLessThanOrEqual(1 + 1e-9);
          expect(got.width).toBeGreaterThanOrEqual(0.05 - 1e-9);
          expect(got.height).toBeGreaterThanOrEqual(0.05 - 1e-9);
        }
      }
    }
  });
});
