import { describe, expect, it } from 'vitest';
import { railPlacement } from './ToolbarRail';

describe('railPlacement keeps the rail clear of the bottom-left block', () => {
  it.each([
    // Centred in 800 px, the 250 px rail ends at 525, above the block at 600.
    ['room below: stays centred', 800, 250, 600, 60, null],
    // Centred it would end at 425, past 374 - 8: lifted to end 8 px above the block.
    ['block reaches it: lifted', 600, 250, 374, 60, { top: 116, maxHeight: null }],
    // Lifted it would start above the logo: starts under it and scrolls the rest.
    ['no room for all of it: under the logo, scrolling', 600, 400, 374, 60, { top: 60, maxHeight: 306 }],
  ])('%s', (_name, column, rail, blockTop, topMin, expected) => {
    expect(railPlacement(column, rail, blockTop, topMin)).toEqual(expected);
  });
});
