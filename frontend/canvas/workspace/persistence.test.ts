import { describe, expect, it } from 'vitest';
import { debounceDelay } from './shared';

describe('timed writes under continuous editing', () => {
  it.each([
    // quiet, first unwritten change at, now, delay
    [180, null, 0, 180],
    [180, 0, 0, 180],
    [180, 0, 900, 100],
    [180, 0, 1000, 0],
    [80, 0, 400, 80],
    [80, 0, 960, 40],
    [260, 0, 1500, 0],
  ])('quiet %i ms, first change at %s, now %i: %i ms', (quiet, since, now, delay) => {
    expect(debounceDelay(quiet, since, now)).toBe(delay);
  });
});
