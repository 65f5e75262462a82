import { describe, expect, test } from 'vitest';
import { toolStripMaxWidth } from './toolStrip';

const strip = { top: 12, height: 46 };
const bar = (left: number, top = 20, width = 176, height = 36) => ({ left, top, right: left + width, bottom: top + height });

describe('toolStripMaxWidth', () => {
  test.each([
    ['no account bar: the window less 220 px', 800, null, 580],
    ['an 800 px window: ends 8 px left of the bar', 800, bar(604), 392],
    ['a wide window: the widest strip still ends before the bar', 1920, bar(1724), 1512],
    ['a bar below the strip leaves the width', 800, bar(604, 80), 580],
    ['a hidden (zero-width) bar leaves the width', 800, bar(604, 20, 0), 580],
    ['a bar over the middle: a usable width all the same', 500, bar(200), 120],
  ])('%s', (_name, width, accountBar, expected) => {
    expect(toolStripMaxWidth(width, strip, accountBar)).toBe(expected);
  });
});
