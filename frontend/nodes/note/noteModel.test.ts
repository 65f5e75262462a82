import { describe, expect, test } from 'vitest';
import { clampFillPercent, clampNotePoint, freehandPath, newNoteStrokeId, noteExportTransform, noteMediaFrame, readNote } from './noteModel';

const map = (t: ReturnType<typeof noteExportTransform>, x: number, y: number) => [x * t.scaleX + t.offsetX, y * t.scaleY + t.offsetY];
const frameCorners = [
  [noteMediaFrame.left, noteMediaFrame.top],
  [noteMediaFrame.left + noteMediaFrame.width, noteMediaFrame.top + noteMediaFrame.height],
];

describe('noteExportTransform', () => {
  // A 310 × 245 surface holds a 250 × 175 node frame.
  test.each(['contain', 'cover'] as const)('%s at scale 1: the frame corners are the picture corners', (fit) => {
    const t = noteExportTransform(250, 175, 310, 245, fit);
    const [[x0, y0], [x1, y1]] = frameCorners.map(([x, y]) => map(t, x, y));
    expect([x0, y0, x1, y1].map((v) => Math.round(v * 1e6) / 1e6)).toEqual([0, 0, 250, 175]);
    expect(t.strokeScaleX).toBeCloseTo(1);
  });

  test('contain letterboxes a wide picture, cover crops it', () => {
    // A 500 × 175 picture in the 250 × 175 frame.
    const contain = noteExportTransform(500, 175, 310, 245, 'contain');
    const cover = noteExportTransform(500, 175, 310, 245, 'cover');
    const [cx0, cy0] = map(contain, frameCorners[0][0], frameCorners[0][1]);
    expect(cx0).toBeCloseTo(0);
    expect(cy0).toBeCloseTo(-87.5); // the band above the picture
    expect(contain.strokeScaleX).toBeCloseTo(2);
    const [vx0, vy0] = map(cover, frameCorners[0][0], frameCorners[0][1]);
    expect(vx0).toBeCloseTo(125);
    expect(vy0).toBeCloseTo(0);
  });
});

test.each([
  [150, 100],
  [-5, 0],
  ['x', 0],
  ['', 0],
  [42.4, 42],
])('fill opacity %j → %s', (value, expected) => {
  expect(clampFillPercent(value)).toBe(expected);
});

test('pointer points are clamped to the note space; no box gives 0, 0', () => {
  const box = { left: 100, top: 50, width: 200, height: 100 };
  expect(clampNotePoint(200, 100, box)).toEqual({ x: 500, y: 500 });
  expect(clampNotePoint(400, 0, box)).toEqual({ x: 1000, y: 0 });
  expect(clampNotePoint(200, 100, { left: 0, top: 0, width: 0, height: 0 })).toEqual({ x: 0, y: 0 });
});

test('a single point draws a dot; ids and stored notes have their forms', () => {
  expect(freehandPath([{ x: 10, y: 20 }])).toBe('M 10 20 L 10.1 20.1');
  expect(freehandPath([])).toBe('');
  expect(newNoteStrokeId(1700000000000)).toMatch(/^note_stroke_1700000000000_[0-9a-z]{5}$/);
  expect(readNote({ text: 3, strokes: 'no' })).toEqual({ text: '', strokes: [] });
});
