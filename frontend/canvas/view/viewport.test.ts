import { describe, expect, it } from 'vitest';
import { canvasPointFromClient, chromeInsets, clampNodeIntoView, desktopDropPoint, promptBarZone } from './viewport';

// A canvas from (0, 0) to (1000, 700) in client pixels, pan 0, scale 1.
const rect = { left: 0, top: 0, right: 1000, bottom: 700, width: 1000, height: 700 };
const resolve = (clientX: number, clientY: number) => canvasPointFromClient({ clientX, clientY, rect, pan: { x: 0, y: 0 }, scale: 1 });
const win = { screenX: 300, screenY: 200, outerWidth: 1010, outerHeight: 740, innerWidth: 1000, innerHeight: 700 };

describe('desktopDropPoint', () => {
  it.each([
    ['client coordinates', 100, 50, { worldX: 100, worldY: 50 }],
    ['screen coordinates', 1250, 850, { worldX: 950, worldY: 650 }],
    // frame 5, title bar 35: only the third reading falls inside
    ['screen coordinates with border and title bar', 1303, 934, { worldX: 998, worldY: 699 }],
  ])('reads %s', (_name, x, y, expected) => {
    expect(desktopDropPoint(x, y, resolve, win)).toMatchObject({ ...expected, isInsideCanvas: true });
  });

  it('answers the first reading when none falls inside, and none without a canvas', () => {
    expect(desktopDropPoint(5000, 5000, resolve, win)).toMatchObject({ worldX: 5000, isInsideCanvas: false });
    expect(desktopDropPoint(10, 10, () => null, win)).toBeNull();
  });
});

describe('clampNodeIntoView keeps a node clear of the chrome at the left and top', () => {
  it('moves a node at the left edge right of the inset', () => {
    const at = clampNodeIntoView({ x: 0, y: 0, width: 320, height: 180, canvasWidth: 1280, canvasHeight: 800, pan: { x: 0, y: 0 }, scale: 1, padding: 64, leftInset: 96 });
    expect(at.x).toBe(96 + 64 + 160);
    const plain = clampNodeIntoView({ x: 0, y: 0, width: 320, height: 180, canvasWidth: 1280, canvasHeight: 800, pan: { x: 0, y: 0 }, scale: 1, padding: 64 });
    expect(plain.x).toBe(64 + 160);
  });

  it.each([
    // [x, y, pan, scale, expected]: the left and top insets narrow the view there only.
    ['at the right edge stays inside it', 2000, 0, { x: 0, y: 0 }, 1, { x: 1280 - 64 - 160, y: 96 + 64 + 90 }],
    ['at the bottom edge stays inside it', 600, 2000, { x: 0, y: 0 }, 1, { x: 600, y: 800 - 64 - 90 }],
    ['under the header moves below it', 600, 0, { x: 0, y: 0 }, 1, { x: 600, y: 96 + 64 + 90 }],
    ['zoomed out and panned keeps the insets in screen pixels', 0, 0, { x: 200, y: 100 }, 0.5, { x: (-200 + 96) / 0.5 + 64 + 160, y: (-100 + 96) / 0.5 + 64 + 90 }],
  ])('a node %s', (_name, x, y, pan, scale, expected) => {
    const at = clampNodeIntoView({ x, y, width: 320, height: 180, canvasWidth: 1280, canvasHeight: 800, pan, scale, padding: 64, leftInset: 96, topInset: 96 });
    expect(at).toEqual(expected);
  });
});

describe('chromeInsets takes from each edge what the chrome over it covers', () => {
  const canvas = { left: 0, top: 0, right: 1280, bottom: 800 };
  it.each([
    ['the rail at the left', { left: 16, top: 200, right: 80, bottom: 600 }, { left: 80, top: 0, right: 0, bottom: 0 }],
    ['the logo and project name at the top left', { left: 0, top: 16, right: 360, bottom: 64 }, { left: 0, top: 64, right: 0, bottom: 0 }],
    ['the points pill at the top right', { left: 1100, top: 20, right: 1260, bottom: 52 }, { left: 0, top: 52, right: 0, bottom: 0 }],
    ['the zoom bar at the bottom', { left: 16, top: 740, right: 420, bottom: 784 }, { left: 0, top: 0, right: 0, bottom: 60 }],
    ['an agent column over the right', { left: 860, top: 0, right: 1280, bottom: 800 }, { left: 0, top: 0, right: 420, bottom: 0 }],
    ['chrome outside the canvas', { left: 1300, top: 0, right: 1700, bottom: 800 }, { left: 0, top: 0, right: 0, bottom: 0 }],
  ])('%s', (_name, chrome, expected) => expect(chromeInsets(canvas, [chrome])).toEqual(expected));

  it('keeps the deepest band of an edge', () => {
    const pill = { left: 1100, top: 20, right: 1260, bottom: 52 };
    const header = { left: 0, top: 16, right: 360, bottom: 70 };
    expect(chromeInsets(canvas, [pill, header])).toMatchObject({ top: 70 });
  });

  it('a node clamped with the right and bottom insets stays left of the column and above the zoom bar', () => {
    const at = clampNodeIntoView({ x: 5000, y: 5000, width: 320, height: 180, canvasWidth: 1280, canvasHeight: 800, pan: { x: 0, y: 0 }, scale: 0.5, padding: 64, rightInset: 420, bottomInset: 60 });
    // Zoomed out, the insets are screen pixels and the padding world units.
    expect(at).toEqual({ x: (1280 - 420) / 0.5 - 64 - 160, y: (800 - 60) / 0.5 - 64 - 90 });
  });
});

describe('promptBarZone', () => {
  it('lies under the node, 6 screen pixels below it, the bar\'s screen size at any zoom', () => {
    expect(promptBarZone({ x: 100, y: 50 }, 180, { width: 560, height: 240 }, 1)).toEqual({ x: 100, y: 50 + 90 + 6 + 120, width: 560, height: 240 });
    expect(promptBarZone({ x: 0, y: 0 }, 180, { width: 560, height: 240 }, 0.5)).toEqual({ x: 0, y: 90 + 12 + 240, width: 1120, height: 480 });
  });
});
