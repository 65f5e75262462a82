import { describe, expect, it } from 'vitest';
import { toolbarPlacement } from './GroupLayer';

describe('the selection toolbar stays inside the canvas', () => {
  const box = { width: 400, height: 50, areaWidth: 1280, areaHeight: 800 };
  const pan = { x: 0, y: 0 };
  it.each([
    ['room above: centred over the selection', { left: 400, top: 300, right: 800, bottom: 500 }, { left: 600, top: 284, below: false }],
    ['near the top: under the selection', { left: 400, top: 40, right: 800, bottom: 300 }, { left: 600, top: 316, below: true }],
    ['no room above or under: at the top margin', { left: 400, top: 40, right: 800, bottom: 760 }, { left: 600, top: 12, below: true }],
    ['at the right edge: moved left', { left: 1100, top: 300, right: 1400, bottom: 500 }, { left: 1068, top: 284, below: false }],
  ])('%s', (_name, r, expected) => {
    expect(toolbarPlacement(r, pan, 1, false, box)).toEqual(expected);
  });
});
