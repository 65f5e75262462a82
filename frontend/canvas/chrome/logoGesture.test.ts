import { describe, expect, it } from 'vitest';
import { gestureOffset, gestureOutcome, lockAxis } from './logoGesture';

describe('logo gesture', () => {
  it.each([
    [25, 0, null],
    [31, 0, 'projects'],
    [-31, 5, 'projects'],
    [0, -31, null],
    [0, 31, 'settings'],
    [9, -9, 'immersive'],
    [0, 0, 'immersive'],
    [12, 0, null],
    [31, 31, null],
  ] as const)('release at (%d, %d) gives %s', (dx, dy, outcome) => {
    expect(gestureOutcome(dx, dy)).toBe(outcome);
  });

  it('locks an axis past 8 px and follows it clamped to ±60', () => {
    expect(lockAxis(null, 8, 3)).toBeNull();
    expect(lockAxis(null, 9, 3)).toBe('x');
    expect(lockAxis(null, 3, -9)).toBe('y');
    expect(lockAxis('x', 0, 50)).toBe('x');
    expect(gestureOffset('x', 100, 40)).toEqual({ x: 60, y: 0 });
    expect(gestureOffset('y', 5, -100)).toEqual({ x: 0, y: -60 });
  });
});
