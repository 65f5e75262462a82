import { describe, expect, test } from 'vitest';
import { appendLassoPoint, lassoBounds, pointInPolygon, tracePolygon } from './lassoGeometry';
import { onionLayerOpacity, surfaceCursor } from './stageRules';

const pts = (...xy: number[]) => Array.from({ length: xy.length / 2 }, (_, i) => ({ x: xy[2 * i], y: xy[2 * i + 1] }));
const hd = { w: 1920, h: 1080 };
const square = pts(100, 100, 300, 100, 300, 300, 100, 300);
// Winds twice around the square's middle in the same direction.
const twice = pts(100, 100, 300, 100, 300, 300, 100, 300, 100, 100, 300, 100, 300, 300, 100, 300);

describe('lassoBounds', () => {
  test.each([
    { name: 'fewer than 3 points have no box', points: pts(1, 1, 5, 5), want: null },
    { name: 'fractional corners widen to whole pixels', points: pts(10.4, 20.6, 30.2, 20.6, 30.2, 40.1), want: { x: 10, y: 20, w: 21, h: 21 } },
    { name: 'a region past the right edge is clipped to the canvas', points: pts(1800, 10, 2100, 10, 2100, 200), want: { x: 1800, y: 10, w: 120, h: 190 } },
    { name: 'a region above and left of the canvas starts at 0', points: pts(-50, -20, 40, -20, 40, 60), want: { x: 0, y: 0, w: 40, h: 60 } },
    { name: 'a region wholly beyond the canvas keeps a 1 x 1 box', points: pts(2000, 10, 2100, 10, 2100, 50), want: { x: 2000, y: 10, w: 1, h: 40 } },
    { name: 'collinear points give at least 1 pixel', points: pts(5, 5, 10, 5, 20, 5), want: { x: 5, y: 5, w: 15, h: 1 } },
  ])('$name', ({ points, want }) => {
    expect(lassoBounds(points, hd)).toEqual(want);
  });
});

describe('pointInPolygon', () => {
  test.each([
    { name: 'inside the square', p: { x: 200, y: 200 }, points: square, want: true },
    { name: 'outside the square', p: { x: 400, y: 200 }, points: square, want: false },
    { name: 'a double winding is outside by even-odd', p: { x: 200, y: 200 }, points: twice, want: false },
    { name: 'no selection', p: { x: 1, y: 1 }, points: pts(0, 0, 5, 5), want: false },
    { name: 'in the notch of a concave outline', p: { x: 200, y: 150 }, points: pts(100, 100, 200, 200, 300, 100, 300, 300, 100, 300), want: false },
    { name: 'below the notch', p: { x: 200, y: 250 }, points: pts(100, 100, 200, 200, 300, 100, 300, 300, 100, 300), want: true },
  ])('$name', ({ p, points, want }) => {
    expect(pointInPolygon(p, points)).toBe(want);
  });
});

describe('outline', () => {
  test('a point is collected only 3 board pixels or more from the last one', () => {
    let draft = appendLassoPoint([], { x: 10, y: 10 });
    draft = appendLassoPoint(draft, { x: 12, y: 12 }); // 2.83 away
    expect(draft).toHaveLength(1);
    draft = appendLassoPoint(draft, { x: 13, y: 10 }); // exactly 3
    expect(draft).toHaveLength(2);
  });

  test('tracePolygon builds a closed path from 3 points only', () => {
    const calls: string[] = [];
    const ctx = { beginPath: () => calls.push('begin'), moveTo: (x: number, y: number) => calls.push(`m${x},${y}`), lineTo: (x: number, y: number) => calls.push(`l${x},${y}`), closePath: () => calls.push('close') };
    expect(tracePolygon(ctx, pts(0, 0, 1, 1))).toBe(false);
    expect(calls).toEqual([]);
    expect(tracePolygon(ctx, pts(0, 0, 4, 0, 4, 4))).toBe(true);
    expect(calls).toEqual(['begin', 'm0,0', 'l4,0', 'l4,4', 'close']);
  });
});

describe('stage', () => {
  test.each([
    { onion: 0.32, want: [0.32, 0.2496, 0.1792] },
    { onion: 0.1, want: [0.1, 0.08, 0.08] },
  ])('onion opacities at $onion', ({ onion, want }) => {
    want.forEach((w, i) => expect(onionLayerOpacity(onion, i)).toBeCloseTo(w, 9));
  });

  test.each([
    ['pan', false, 'grab'],
    ['pan', true, 'grabbing'],
    ['eraser', false, 'none'],
    ['select', false, 'move'],
    ['brush', true, 'crosshair'],
    ['lasso', false, 'crosshair'],
  ] as const)('cursor of %s (panning %s) is %s', (tool, panning, want) => {
    expect(surfaceCursor(tool, panning)).toBe(want);
  });
});
