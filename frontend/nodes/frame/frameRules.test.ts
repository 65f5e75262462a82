import { describe, expect, test } from 'vitest';
import { textTileGlyph } from '../reference/referenceColors';
import { isLightColor, nodeBoxShadow, shouldShowNodeToolbar, shouldShowPromptBar } from './frameRules';
import { cornerAt, isDoublePress, resizeFromCorner } from './useNodeInteraction';
import { registerBuiltinNodeKinds } from '../kinds';

registerBuiltinNodeKinds();

describe('frame rules', () => {
  test.each([
    [true, 1, false, 'text', true],
    [true, 2, false, 'text', false],
    [false, 0, false, 'image', false],
    [true, 1, true, 'image', false],
    [true, 1, false, '3d', false],
    [true, 1, false, 'audio', true],
  ])('toolbar: selected %s, count %s, doodle %s, %s → %s', (selected, count, doodle, type, shown) => {
    expect(shouldShowNodeToolbar(selected, count, doodle, type)).toBe(shown);
  });

  test('the prompt bar also needs the workbench closed', () => {
    expect(shouldShowPromptBar(true, 1, false, 'image', false)).toBe(true);
    expect(shouldShowPromptBar(true, 1, false, 'image', true)).toBe(false);
  });

  test.each([['#ffffff', true], ['#1c1c1c', false], ['#808080', false], ['#818181', true], ['white', false]])('isLightColor(%s) → %s', (c, light) => {
    expect(isLightColor(c)).toBe(light);
  });

  test('a rating draws a 2 px ring and an 18 px glow in its colour; none or a wrong type draws none', () => {
    expect(nodeBoxShadow('dark', false, 3)).toMatch(/^0 0 0 2px #eab308, 0 0 18px #eab30866, /);
    expect(nodeBoxShadow('dark', false, 'abc')).not.toMatch(/2px #/);
    expect(nodeBoxShadow('light', true, 0)).toBe(nodeBoxShadow('light', true, undefined));
  });

  test('text tiles: the first character after quotes, else "文"', () => {
    expect(textTileGlyph({ content: '“Hello”' })).toBe('H');
    expect(textTileGlyph({ content: '  ', name: '', label: '' })).toBe('文');
    expect(textTileGlyph({ content: '', name: 'Name' })).toBe('N');
  });
});

describe('presses', () => {
  const last = { t: 1000, x: 100, y: 100 };
  test.each([
    [1399, 109, 109, false, true],
    [1400, 100, 100, false, false],
    [1100, 110, 100, false, false],
    [1100, 100, 110, false, false],
    [1100, 100, 100, true, false],
  ])('a press at %s ms (%s, %s), modifiers %s → double %s', (t, x, y, mods, double) => {
    expect(isDoublePress(t, x, y, last, mods)).toBe(double);
  });

  test('a press after a double press (time reset to 0) is a first press', () => {
    expect(isDoublePress(1100, 100, 100, { t: 0, x: 100, y: 100 }, false)).toBe(false);
  });

  test('corners within 20 px of two edges; elsewhere none', () => {
    const rect = { left: 0, top: 0, right: 300, bottom: 200 };
    expect(cornerAt(rect, 5, 5)).toBe('top-left');
    expect(cornerAt(rect, 295, 195)).toBe('bottom-right');
    expect(cornerAt(rect, 306, -6)).toBe('top-right');
    expect(cornerAt(rect, 150, 5)).toBeNull();
    expect(cornerAt(rect, 20, 20)).toBeNull();
  });

  test('corner resize keeps the opposite edges and the 300 × 200 minimum', () => {
    const start = { nodeId: 'n', x: 0, y: 0, w: 320, h: 180, nx: 0, ny: 0 };
    expect(resizeFromCorner(start, 'bottom-right', 1, 1)).toEqual({ width: 321, height: 200, x: 0.5, y: 10 });
    expect(resizeFromCorner(start, 'top-left', 500, 500)).toEqual({ width: 300, height: 200, x: 10, y: -10 });
    expect(resizeFromCorner(start, 'top-left', -40, -40)).toEqual({ width: 360, height: 220, x: -20, y: -20 });
  });
});
