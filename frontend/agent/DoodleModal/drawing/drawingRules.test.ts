import { describe, expect, test } from 'vitest';
import {
  boardPointFromRect,
  boardPointInsideRect,
  changeStrokeValue,
  chooseEraser,
  choosePreset,
  colorPalette,
  fitBoardZoom,
  historyRecord,
  historyStep,
  panFrom,
  penPressure,
  stepBoardZoom,
  strokeWidth,
  wheelBoardZoom,
  zoomReadout,
  type CanvasHistory,
  type StrokeSettings,
} from './drawingRules';
import { brushPresets, initialEraserSettings } from '../frame/presets';

const hd = { w: 1920, h: 1080 };

describe('pointer to board mapping', () => {
  // A 1920 x 1080 surface at zoom 0.5 sits on screen as a 960 x 540 rectangle.
  const rect = { left: 100, top: 50, width: 960, height: 540 };
  test.each([
    { name: 'top-left corner', at: [100, 50], want: { x: 0, y: 0 } },
    { name: 'centre at zoom 0.5', at: [580, 320], want: { x: 960, y: 540 } },
    { name: 'fractional positions stay fractional', at: [100.5, 50.25], want: { x: 1, y: 0.5 } },
    { name: 'left of and above the surface clamps to 0', at: [-400, -10], want: { x: 0, y: 0 } },
    { name: 'beyond the bottom right clamps to the canvas size', at: [5000, 5000], want: { x: 1920, y: 1080 } },
  ])('$name', ({ at, want }) => {
    expect(boardPointFromRect(rect, hd, at[0], at[1])).toEqual(want);
  });

  test('one board pixel is zoom screen pixels at any zoom', () => {
    const at2 = { left: -960, top: -540, width: 3840, height: 2160 };
    expect(boardPointFromRect(at2, hd, 0, 0)).toEqual({ x: 480, y: 270 });
  });

  test('a collapsed surface keeps the point on the canvas', () => {
    expect(boardPointFromRect({ left: 0, top: 0, width: 0, height: 0 }, hd, 30, 30)).toEqual({ x: 0, y: 0 });
  });

  test.each([
    { at: [100, 50], inside: true },
    { at: [1060, 590], inside: true },
    { at: [1060.5, 300], inside: false },
    { at: [500, 49.9], inside: false },
  ])('inside test at $at: $inside (edges count)', ({ at, inside }) => {
    expect(boardPointInsideRect(rect, hd, at[0], at[1]) !== null).toBe(inside);
  });
});

describe('pressure and width', () => {
  test.each([
    { name: 'pen 0.5 at size 18 gives 9', e: { pointerType: 'pen', pressure: 0.5 }, size: 18, width: 9 },
    { name: 'pen 0.04 at size 5 gives the least width', e: { pointerType: 'pen', pressure: 0.04 }, size: 5, width: 1 },
    { name: 'a pen reporting 0 paints at full width', e: { pointerType: 'pen', pressure: 0 }, size: 5, width: 5 },
    { name: 'mouse pressure is ignored', e: { pointerType: 'mouse', pressure: 0.5 }, size: 40, width: 40 },
    { name: 'touch pressure is ignored', e: { pointerType: 'touch', pressure: 0.2 }, size: 7, width: 7 },
  ])('$name', ({ e, size, width }) => {
    expect(strokeWidth(size, penPressure(e))).toBeCloseTo(width, 9);
  });

  test('a factor of 0 or less counts as 1', () => {
    expect(strokeWidth(12, 0)).toBe(12);
    expect(strokeWidth(12, -1)).toBe(12);
  });
});

describe('zoom, pan and fit', () => {
  test.each([
    { name: 'wheel down zooms out one step', z: 0.55, delta: 120, want: 0.54 },
    { name: 'wheel up zooms in one step', z: 0.55, delta: -3, want: 0.56 },
    { name: 'a sideways scroll zooms in', z: 0.55, delta: 0, want: 0.56 },
    { name: 'a large delta is still one step', z: 1, delta: 5000, want: 0.99 },
    { name: 'stops at 0.18', z: 0.18, delta: 120, want: 0.18 },
    { name: 'stops at 2.5', z: 2.5, delta: -120, want: 2.5 },
  ])('$name', ({ z, delta, want }) => {
    expect(wheelBoardZoom(z, delta)).toBe(want);
  });

  test('steps land on hundredths after many steps', () => {
    let z = 0.55;
    for (let i = 0; i < 37; i += 1) z = stepBoardZoom(z, 1);
    expect(z).toBe(0.92);
    expect(zoomReadout(0.18)).toBe('18%');
    expect(zoomReadout(2.5)).toBe('250%');
  });

  test.each([
    { name: '1920 x 1080 in 1400 x 800 gives 65 %', stage: [1400, 800], size: hd, want: 0.65 },
    { name: 'a stage narrower than 416 px computes with 320 px', stage: [300, 2000], size: { w: 1080, h: 1920 }, want: 0.3 },
    { name: 'a stage lower than 336 px computes with 240 px', stage: [3000, 200], size: hd, want: 0.22 },
    { name: 'never below 0.18', stage: [100, 100], size: { w: 4000, h: 4000 }, want: 0.18 },
    { name: 'never above 2.5', stage: [5000, 5000], size: { w: 100, h: 100 }, want: 2.5 },
  ])('fit: $name', ({ stage, size, want }) => {
    expect(fitBoardZoom(stage[0], stage[1], size)).toBe(want);
  });

  test('pan follows the pointer in screen pixels', () => {
    expect(panFrom({ x: 100, y: 100, panX: -20, panY: 5 }, 130, 90)).toEqual({ x: 10, y: -5 });
  });
});

describe('history', () => {
  const record = (h: CanvasHistory, n: number) => historyRecord(h, `s${n}`);

  test('after 30 strokes, 25 undos step back and the rest do nothing', () => {
    let h: CanvasHistory = { undo: [], redo: [] };
    for (let i = 1; i <= 30; i += 1) h = record(h, i);
    expect(h.undo).toHaveLength(25);
    const restored: string[] = [];
    for (let i = 0; i < 27; i += 1) {
      const step = historyStep(h, `now${i}`, 'undo');
      if (!step) break;
      restored.push(step.restore);
      h = step.history;
    }
    expect(restored).toHaveLength(25);
    expect(restored.at(-1)).toBe('s6');
    expect(h.redo).toHaveLength(25);
  });

  test('a new step after an undo empties redo; a redo keeps the redo rest and adds the current canvas to undo', () => {
    let h: CanvasHistory = { undo: ['b', 'a'], redo: [] };
    h = historyStep(h, 'c', 'undo')!.history;
    expect(h).toEqual({ undo: ['a'], redo: ['c'] });
    h = historyStep(h, 'b', 'undo')!.history;
    const redo = historyStep(h, 'a', 'redo')!;
    expect(redo.restore).toBe('b');
    expect(redo.history).toEqual({ undo: ['a'], redo: ['c'] });
    expect(historyRecord(redo.history, 'x')).toEqual({ undo: ['x', 'a'], redo: [] });
  });

  test('an empty stack steps nowhere; an unreadable canvas leaves the other stack alone', () => {
    expect(historyStep({ undo: [], redo: ['r'] }, 'c', 'undo')).toBeNull();
    expect(historyStep({ undo: ['u'], redo: ['r'] }, null, 'undo')!.history).toEqual({ undo: [], redo: ['r'] });
  });
});

describe('tool and stroke values', () => {
  const base = (over: Partial<StrokeSettings> = {}): StrokeSettings => ({
    activeTool: 'brush',
    brushPresetId: 'default',
    brushPresetList: brushPresets.map((p) => ({ ...p })),
    eraserSettings: { ...initialEraserSettings },
    brushColor: '#000000',
    strokeSize: 5,
    strokeOpacity: 0.72,
    ...over,
  });
  const apply = (s: StrokeSettings, c: Partial<StrokeSettings>) => ({ ...s, ...c });

  test('each preset remembers what was set while it was the brush; the eraser keeps its own', () => {
    let s = apply(base(), choosePreset(base(), 'shade'));
    expect(s).toMatchObject({ brushPresetId: 'shade', brushColor: '#6b7280', strokeSize: 18, strokeOpacity: 0.24 });
    s = apply(s, changeStrokeValue(s, 'size', 25));
    s = apply(s, chooseEraser(s));
    expect(s).toMatchObject({ activeTool: 'eraser', strokeSize: 40, strokeOpacity: 1, brushColor: '#6b7280' });
    s = apply(s, changeStrokeValue(s, 'size', 100));
    expect(s.brushPresetList.find((p) => p.id === 'shade')!.size).toBe(25);
    s = apply(s, choosePreset(s, s.brushPresetId));
    expect(s.strokeSize).toBe(25);
    s = apply(s, chooseEraser(s));
    expect(s.strokeSize).toBe(100);
  });

  test('with the lasso a change only touches the current value', () => {
    const s = base({ activeTool: 'lasso' });
    expect(changeStrokeValue(s, 'opacity', 0.3)).toEqual({ strokeOpacity: 0.3 });
  });

  test('an unknown preset id chooses the first preset', () => {
    expect(choosePreset(base(), 'nope')).toMatchObject({ brushPresetId: 'default', strokeSize: 5 });
  });
});

test('the palette is 6 rows of 19 lower-case colours', () => {
  expect(colorPalette).toHaveLength(114);
  expect(colorPalette.every((c) => /^#[0-9a-f]{6}$/.test(c))).toBe(true);
});
