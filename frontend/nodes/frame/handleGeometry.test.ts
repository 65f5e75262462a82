import { describe, expect, test } from 'vitest';
import { ballOffset, burstParticles, chargeScale, hitAreaExtent, zoneOffset } from './handleGeometry';

// A node box on screen: left edge 200, right edge 520, midpoint height 190.
const box = { left: 200, right: 520, top: 100, height: 180 };

describe('handle zone', () => {
  test.each([
    ['62 px left of the left midpoint attracts', 'left', 138, 190, 63, true],
    ['64 px left of it does not', 'left', 136, 190, 63, false],
    ['1 px inside the node does not', 'left', 201, 190, 63, false],
    ['on the edge itself attracts', 'left', 200, 150, 63, true],
    ['the right handle takes the right side', 'right', 582, 190, 63, true],
    ['and not the inside', 'right', 519, 190, 63, false],
    ['radius 40: 41 px away starts nothing', 'left', 159, 190, 40, false],
    ['radius 40: 39 px away attracts', 'left', 161, 190, 40, true],
  ] as const)('%s', (_name, side, x, y, radius, inside) => {
    expect(zoneOffset(side, box, { x, y }, radius) !== null).toBe(inside);
  });

  test('the hit area is at least 88 px out and 176 px high', () => {
    expect(hitAreaExtent(40)).toBe(88);
    expect(hitAreaExtent(63)).toBe(88);
    expect(hitAreaExtent(120)).toBe(120);
  });

  test('the ball keeps to the outer side and within the radius', () => {
    expect(ballOffset('left', 10, 5, 63)).toEqual({ x: 0, y: 5 });
    expect(ballOffset('right', -10, 5, 63)).toEqual({ x: 0, y: 5 });
    const far = ballOffset('left', -120, -160, 63);
    expect(Math.hypot(far.x, far.y)).toBeCloseTo(63);
    expect(far.x / far.y).toBeCloseTo(120 / 160);
  });
});

test('the charge grows from 0.7 to 1.5 in 1.6 s', () => {
  expect([0, 0.8, 1.6, 5].map(chargeScale)).toEqual([0.7, 1.1, 1.5, 1.5]);
});

test('a burst has six particles with ids by burst number, within their ranges', () => {
  const parts = burstParticles(3, () => 0.5);
  expect(parts.map((p) => p.id)).toEqual([3000, 3001, 3002, 3003, 3004, 3005]);
  for (const p of burstParticles(1)) {
    expect(Math.hypot(p.dx, p.dy)).toBeGreaterThanOrEqual(14);
    expect(Math.hypot(p.dx, p.dy)).toBeLessThan(54.001);
    expect(p.size).toBeGreaterThanOrEqual(2);
    expect(p.duration).toBeGreaterThanOrEqual(0.4);
    expect(p.duration).toBeLessThan(0.6);
  }
});
