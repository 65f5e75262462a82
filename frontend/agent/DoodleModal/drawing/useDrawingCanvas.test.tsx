// The drawing and selection operations against a model canvas: jsdom has no 2D canvas, so
// each canvas holds a list of what was painted on it and its PNG is that list, encoded.
// The pixels themselves are checked in the browser.
import { act, cleanup, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { StoryboardOps } from '../compose/ops';
import type { PartContext } from '../frame/scope';
import { useStoryboardState, type StoryboardState } from '../frame/state';
import { useBoards } from '../boards/useBoards';
import { useCanvasStage } from '../stage/useCanvasStage';
import { useDrawingCanvas } from './useDrawingCanvas';

// ---- The model canvas ----

const encode = (content: string[]) => `data:image/png;base64,${btoa(encodeURIComponent(JSON.stringify(content)))}`;
const decode = (png: string | null | undefined): string[] => (png ? JSON.parse(decodeURIComponent(atob(png.split(',')[1]))) : []);

const models = new WeakMap<HTMLCanvasElement, { content: string[] }>();
const modelOf = (c: HTMLCanvasElement) => {
  if (!models.has(c)) models.set(c, { content: [] });
  return models.get(c)!;
};

function fakeContext(canvas: HTMLCanvasElement) {
  const m = modelOf(canvas);
  let path: string[] = [];
  const stack: Record<string, unknown>[] = [];
  const ctx = {
    canvas,
    globalAlpha: 1,
    globalCompositeOperation: 'source-over',
    fillStyle: '#000000',
    strokeStyle: '#000000',
    lineWidth: 1,
    lineCap: 'butt',
    lineJoin: 'miter',
    save: () => stack.push({ a: ctx.globalAlpha, o: ctx.globalCompositeOperation, f: ctx.fillStyle, s: ctx.strokeStyle }),
    restore: () => {
      const v = stack.pop();
      if (v) Object.assign(ctx, { globalAlpha: v.a, globalCompositeOperation: v.o, fillStyle: v.f, strokeStyle: v.s });
    },
    beginPath: () => (path = []),
    closePath: () => path.push('Z'),
    moveTo: (x: number, y: number) => path.push(`M${x},${y}`),
    lineTo: (x: number, y: number) => path.push(`L${x},${y}`),
    arc: (x: number, y: number, r: number) => path.push(`arc${x},${y},r${r}`),
    fill: () => m.content.push(`fill ${ctx.globalCompositeOperation} ${ctx.fillStyle} ${ctx.globalAlpha} ${path.join(' ')}`),
    stroke: () => m.content.push(`stroke ${ctx.globalCompositeOperation} ${ctx.strokeStyle} ${ctx.globalAlpha} w${ctx.lineWidth} ${path.join(' ')}`),
    fillRect: () => {
      m.content = ctx.fillStyle === '#ffffff' ? ['white'] : [...m.content, `rect ${ctx.fillStyle}`];
    },
    clearRect: () => (m.content = []),
    drawImage: (src: HTMLCanvasElement | { src: string }, ...at: number[]) => {
      if ('src' in src && typeof src.src === 'string') m.content = decode(src.src);
      else if (!m.content.length && !at[0] && !at[1]) m.content = [...modelOf(src as HTMLCanvasElement).content];
      else m.content.push(`draw[${modelOf(src as HTMLCanvasElement).content.join('|')}]@${at.join(',')}`);
    },
  };
  return ctx;
}

// Pictures decode when the test says so, or at once; this one never does.
const broken = 'data:image/png;base64,broken';
let holdLoads = false;
const heldLoads: (() => void)[] = [];
vi.mock('../document/pictures', async (original) => {
  const real = await original<typeof import('../document/pictures')>();
  return {
    ...real,
    loadImage: (src: string) =>
      new Promise((resolve, reject) => {
        const done = () => (src === broken ? reject(new Error('undecodable')) : resolve({ src, naturalWidth: 1920, naturalHeight: 1080 }));
        if (holdLoads) heldLoads.push(done);
        else queueMicrotask(done);
      }),
    // As the real one: a picture that cannot be decoded comes back as it stands.
    boardBitmapForSize: (src: string | null, size: { w: number; h: number }) =>
      new Promise((resolve) => {
        const done = () => resolve(src === broken ? src : encode(['white', `resampled to ${size.w}x${size.h}`, ...decode(src).filter((t) => t !== 'white')]));
        if (holdLoads) heldLoads.push(done);
        else queueMicrotask(done);
      }),
  };
});

beforeEach(() => {
  holdLoads = false;
  heldLoads.length = 0;
  const contexts = new WeakMap<HTMLCanvasElement, ReturnType<typeof fakeContext>>();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    if (!contexts.has(this)) contexts.set(this, fakeContext(this));
    return contexts.get(this) as unknown as CanvasRenderingContext2D;
  } as never);
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(function (this: HTMLCanvasElement) {
    return encode(modelOf(this).content);
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// ---- A board with the drawing and stage parts ----

interface Board {
  s: StoryboardState;
  ops: StoryboardOps;
}

function Harness({ out }: { out: { current: Board | null } }) {
  const s = useStoryboardState();
  const opsRef = useRef<StoryboardOps | null>(null);
  const ops = useRef(() => opsRef.current as StoryboardOps).current;
  const part = { s, ops, host: {}, view: {} } as unknown as PartContext;
  const merged = { ...useDrawingCanvas(part), ...useCanvasStage(part), ...useBoards(part) } as unknown as StoryboardOps;
  opsRef.current = merged;
  out.current = { s, ops: merged };
  return (
    <div ref={(el) => void (s.stageRef.current = el)}>
      <div
        ref={(el) => {
          s.boardSurfaceRef.current = el;
          // The surface at zoom 1, from the window's top-left corner.
          if (el) el.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1920, height: 1080, right: 1920, bottom: 1080, x: 0, y: 0, toJSON: () => null });
        }}
      >
        <canvas ref={(el) => void (s.canvasRef.current = el)} />
      </div>
    </div>
  );
}

const flush = () => act(async () => {
  for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));
});

async function openBoard(bitmaps: string[][] = [['white']]) {
  const out: { current: Board | null } = { current: null };
  render(<Harness out={out} />);
  const boards = bitmaps.map((content, i) => ({ id: `b${i}`, name: `画板 ${i + 1}`, bitmapDataUrl: encode(content), durationMs: 2000, createdAt: 1, updatedAt: 1, imageSlots: [] }));
  act(() => {
    out.current!.s.setBoards(boards as never);
    out.current!.s.setActiveBoardId('b0');
  });
  act(() => void out.current!.ops.drawBoardBitmap({ w: 1920, h: 1080 }, boards[0].bitmapDataUrl, 'b0'));
  await flush();
  const b = () => out.current!;
  const canvas = () => modelOf(b().s.canvasRef.current!).content;
  const stored = (id = 'b0') => decode(b().s.boards.find((x) => x.id === id)!.bitmapDataUrl);
  const pointer = (x: number, y: number, more: Record<string, unknown> = {}) =>
    ({ preventDefault() {}, stopPropagation() {}, currentTarget: { setPointerCapture() {} }, pointerId: 1, button: 0, altKey: false, clientX: x, clientY: y, pointerType: 'mouse', pressure: 0.5, ...more }) as never;
  const press = (x: number, y: number, more?: Record<string, unknown>) => act(() => b().ops.handleSurfacePointerDown(pointer(x, y, more)));
  const move = (x: number, y: number, more?: Record<string, unknown>) => act(() => b().ops.handleStagePointerMove(pointer(x, y, more)));
  const release = (x = 0, y = 0) => act(() => b().ops.handleStagePointerUp(pointer(x, y)));
  const stroke = (points: [number, number][], more?: Record<string, unknown>) => {
    press(...points[0], more);
    for (const p of points.slice(1)) move(...p, more);
    release();
  };
  const run = (f: (board: Board) => unknown) => act(() => void f(b()));
  return { b, canvas, stored, press, move, release, stroke, run };
}

describe('strokes and commits', () => {
  test('a press and release paints one dot, records one undo step and commits', async () => {
    const t = await openBoard();
    t.stroke([[100, 50]]);
    expect(t.canvas()).toEqual(['white', 'fill source-over #000000 0.72 arc100,50,r2.5']);
    expect(t.b().s.undoStackRef.current.map(decode)).toEqual([['white']]);
    expect(t.stored()).toEqual(t.canvas());
  });

  test('a pen paints each segment at the pressure of the move that ends it; the eraser cuts with opaque black', async () => {
    const t = await openBoard();
    t.run((b) => b.ops.selectEraser());
    t.stroke([[10, 10], [20, 10]], { pointerType: 'pen', pressure: 0.25 });
    expect(t.canvas().slice(1)).toEqual(['fill destination-out rgba(0,0,0,1) 1 arc10,10,r5', 'stroke destination-out rgba(0,0,0,1) 1 w10 M10,10 L20,10']);
  });

  test('a stroke dragged beyond the surface runs along the canvas edge and its release outside still commits', async () => {
    const t = await openBoard();
    t.press(1900, 500);
    t.move(2500, 600);
    t.release(3000, 3000);
    expect(t.canvas()[2]).toBe('stroke source-over #000000 0.72 w5 M1900,500 L1920,600');
    expect(t.stored()).toEqual(t.canvas());
  });

  test('middle button and Alt pan with any tool and paint nothing; the pan follows the pointer', async () => {
    const t = await openBoard();
    t.press(100, 100, { button: 1 });
    t.move(160, 90);
    t.release();
    t.press(100, 100, { altKey: true });
    t.move(90, 100);
    t.release();
    expect(t.canvas()).toEqual(['white']);
    expect(t.b().s.boardPan).toEqual({ x: 50, y: -10 });
    expect(t.b().s.undoStackRef.current).toEqual([]);
  });

  test('a release beside the surface commits and sets the active board\'s time', async () => {
    const t = await openBoard();
    t.release(5000, 5000);
    expect(t.b().s.boards[0].updatedAt).toBeGreaterThan(1);
  });

  test('a release during a board switch stores neither the old drawing nor a blank into the next board', async () => {
    const t = await openBoard([['white'], ['white', 'second']]);
    t.stroke([[5, 5]]);
    const first = t.stored('b0');
    // The next board is active before its picture is asked for (as when it is drawn at the next frame).
    t.run((b) => {
      b.ops.commitBoardBitmap();
      b.s.setActiveBoardId('b1');
    });
    t.release();
    expect(t.stored('b1')).toEqual(['white', 'second']);
    // Its picture still decoding: the release commits once it is on the canvas.
    holdLoads = true;
    t.run((b) => void b.ops.drawBoardBitmap({ w: 1920, h: 1080 }, b.s.boards[1].bitmapDataUrl, 'b1'));
    t.release();
    expect(t.b().s.boards[1].updatedAt).toBe(1);
    await act(async () => heldLoads.shift()!());
    await flush();
    expect(t.canvas()).toEqual(['white', 'second']);
    expect(t.stored('b1')).toEqual(['white', 'second']);
    expect(t.b().s.boards[1].updatedAt).toBeGreaterThan(1);
    expect(t.stored('b0')).toEqual(first);
  });
});

describe('a board picture that cannot be decoded', () => {
  const showBroken = async (t: Awaited<ReturnType<typeof openBoard>>) => {
    t.run((b) => b.s.setBoards((list) => list.map((x) => ({ ...x, bitmapDataUrl: broken }))));
    t.run((b) => void b.ops.drawBoardBitmap({ w: 1920, h: 1080 }, broken, 'b0'));
    await flush();
  };

  test('is announced and stays stored through a stroke until the user chooses to draw over the white', async () => {
    const t = await openBoard();
    await showBroken(t);
    expect(t.canvas()).toEqual(['white']);
    expect(t.b().s.hasDrawing).toBe(false);
    expect(t.b().s.pictureUndecoded).toBe(true);
    t.release();
    expect(t.b().s.boards[0].bitmapDataUrl).toBe(broken);
    t.stroke([[3, 3]]);
    await flush();
    expect(t.canvas()).toEqual(['white']);
    expect(t.b().s.boards[0].bitmapDataUrl).toBe(broken);
    t.run((b) => b.ops.drawOverUndecodedPicture());
    expect(t.b().s.pictureUndecoded).toBe(false);
    expect(t.b().s.boards[0].bitmapDataUrl).toBe(broken);
    t.stroke([[3, 3]]);
    expect(t.stored()).toEqual(['white', 'fill source-over #000000 0.72 arc3,3,r2.5']);
  });

  test('another board with a picture that decodes lifts the notice', async () => {
    const t = await openBoard([['white'], ['white']]);
    await showBroken(t);
    t.run((b) => void b.ops.drawBoardBitmap({ w: 1920, h: 1080 }, null, 'b1'));
    await flush();
    expect(t.b().s.pictureUndecoded).toBe(false);
  });

  test('stays stored when a release came while it was still loading', async () => {
    const t = await openBoard();
    t.run((b) => b.s.setBoards((list) => list.map((x) => ({ ...x, bitmapDataUrl: broken }))));
    holdLoads = true;
    t.run((b) => void b.ops.drawBoardBitmap({ w: 1920, h: 1080 }, broken, 'b0'));
    t.release();
    await act(async () => heldLoads.shift()!());
    await flush();
    expect(t.b().s.boards[0].bitmapDataUrl).toBe(broken);
  });

  test('is kept by a canvas size change, shown or not, and the next release still keeps it', async () => {
    const t = await openBoard([['white'], ['white']]);
    await showBroken(t);
    t.run((b) => b.ops.changeCanvasSize({ w: 1080, h: 1080 }));
    await flush();
    expect(t.b().s.canvasSize).toEqual({ w: 1080, h: 1080 });
    expect(t.b().s.boards.map((x) => x.bitmapDataUrl)).toEqual([broken, broken]);
    t.release();
    expect(t.b().s.boards[0].bitmapDataUrl).toBe(broken);
    expect(t.b().ops.showsBoardPicture()).toBe(false);
  });
});

describe('history', () => {
  test('undo changes the canvas only: the board keeps its picture until the next release', async () => {
    const t = await openBoard();
    t.stroke([[1, 1]]);
    const drawn = t.stored();
    t.run((b) => b.ops.undoCanvas());
    await t.b().ops.runOnCanvas(() => undefined);
    expect(t.canvas()).toEqual(['white']);
    expect(t.stored()).toEqual(drawn);
    t.release();
    expect(t.stored()).toEqual(['white']);
    t.run((b) => b.ops.redoCanvas());
    await flush();
    expect(t.canvas()).toEqual(drawn);
  });

  test('quick undos wait for each other, and a stroke during a restore paints after it', async () => {
    const t = await openBoard();
    for (const x of [1, 2, 3]) t.stroke([[x, x]]);
    holdLoads = true;
    t.run((b) => b.ops.undoCanvas());
    t.run((b) => b.ops.undoCanvas());
    t.stroke([[9, 9]]);
    expect(heldLoads).toHaveLength(1);
    while (heldLoads.length) {
      await act(async () => heldLoads.shift()!());
      await flush();
    }
    // Back two strokes, then the new dot on top; the board stores that picture.
    expect(t.canvas().slice(1).map((c) => c.split(' ').at(-1))).toEqual(['arc1,1,r2.5', 'arc9,9,r2.5']);
    expect(t.stored()).toEqual(t.canvas());
    // The new stroke forgot the redo steps.
    expect(t.b().s.redoStackRef.current).toEqual([]);
  });
});

describe('clear', () => {
  test('a just-shown board clears with an undo step; a second clear does nothing; undo brings the drawing back', async () => {
    const t = await openBoard([['white', 'old drawing']]);
    expect(t.b().s.hasDrawing).toBe(true);
    t.run((b) => b.ops.clearCanvas());
    expect(t.canvas()).toEqual(['white']);
    expect(t.stored()).toEqual(['white']);
    expect(t.b().s.hasDrawing).toBe(false);
    t.run((b) => b.ops.clearCanvas());
    expect(t.b().s.undoStackRef.current).toHaveLength(1);
    t.run((b) => b.ops.undoCanvas());
    await flush();
    expect(t.canvas()).toEqual(['white', 'old drawing']);
  });

  test('with a selection, clear erases inside it only and drops it; the next clear whitens all', async () => {
    const t = await openBoard([['white', 'old drawing']]);
    t.run((b) => b.s.setActiveTool('lasso'));
    t.stroke([[100, 100], [300, 100], [300, 300]]);
    expect(t.b().s.lassoSelection).toHaveLength(3);
    t.run((b) => b.ops.clearCanvas());
    expect(t.canvas()).toEqual(['white', 'old drawing', 'fill destination-out rgba(0,0,0,1) 1 M100,100 L300,100 L300,300 Z']);
    expect(t.b().s.lassoSelection).toEqual([]);
    expect(t.stored()).toEqual(t.canvas());
    t.run((b) => b.ops.clearCanvas());
    expect(t.canvas()).toEqual(['white']);
  });
});

describe('lasso', () => {
  test('a click with the lasso drops the old selection and leaves none; two points leave none; points closer than 3 px are skipped', async () => {
    const t = await openBoard();
    t.run((b) => b.s.setActiveTool('lasso'));
    t.stroke([[10, 10], [50, 10], [50, 50]]);
    expect(t.b().s.lassoSelection).toHaveLength(3);
    t.press(5, 5);
    expect(t.b().s.lassoSelection).toEqual([]);
    t.release();
    expect(t.b().s.lassoSelection).toEqual([]);
    t.stroke([[10, 10], [11, 11], [30, 10]]);
    expect(t.b().s.lassoSelection).toEqual([]);
    expect(t.b().s.lassoDraft).toEqual([]);
  });

  test('fill paints with the toolbar\'s values and keeps the selection; the eraser\'s opacity goes with the last brush colour', async () => {
    const t = await openBoard();
    t.run((b) => b.ops.pickBrushColor('#ff0000'));
    t.run((b) => b.s.setActiveTool('lasso'));
    t.stroke([[0, 0], [90, 0], [90, 90]]);
    t.run((b) => b.ops.selectEraser());
    t.run((b) => b.ops.fillSelection());
    t.run((b) => b.ops.fillSelection());
    expect(t.canvas().slice(1)).toEqual(Array(2).fill('fill source-over #ff0000 1 M0,0 L90,0 L90,90 Z'));
    expect(t.b().s.undoStackRef.current).toHaveLength(2);
    expect(t.b().s.lassoSelection).toHaveLength(3);
  });

  test('the move tool outside the selection does nothing; inside it lifts, drags and drops as one undo step', async () => {
    const t = await openBoard();
    t.run((b) => b.s.setActiveTool('lasso'));
    t.stroke([[100, 100], [300, 100], [300, 300], [100, 300]]);
    t.run((b) => b.s.setActiveTool('select'));
    t.stroke([[500, 500], [600, 600]]);
    expect(t.b().s.undoStackRef.current).toEqual([]);
    expect(t.canvas()).toEqual(['white']);

    t.stroke([[200, 200], [250, 210]]);
    expect(t.b().s.undoStackRef.current).toHaveLength(1);
    // The base with the hole, then the lifted region at the offset.
    const [white, hole, region, ...rest] = t.canvas();
    expect([white, hole, rest]).toEqual(['white', 'fill destination-out rgba(0,0,0,1) 1 M100,100 L300,100 L300,300 L100,300 Z', []]);
    expect(region).toMatch(/^draw\[.*destination-in.*\]@150,110$/);
    expect(t.b().s.lassoSelection[0]).toEqual({ x: 150, y: 110 });
    expect(t.stored()).toEqual(t.canvas());
  });

  test('a press inside and a release without a move puts the region back and records one undo step', async () => {
    const t = await openBoard();
    t.run((b) => b.s.setActiveTool('lasso'));
    t.stroke([[100, 100], [300, 100], [300, 300]]);
    t.run((b) => b.s.setActiveTool('select'));
    t.stroke([[250, 150]]);
    expect(t.canvas().at(-1)).toMatch(/@100,100$/);
    expect(t.b().s.undoStackRef.current).toHaveLength(1);
    expect(t.b().s.lassoSelection[0]).toEqual({ x: 100, y: 100 });
  });
});

describe('canvas size', () => {
  test('the current size only closes the popover', async () => {
    const t = await openBoard();
    t.stroke([[1, 1]]);
    const before = t.b().s.boards[0];
    t.run((b) => b.s.setToolbarPopover('size'));
    t.run((b) => b.ops.changeCanvasSize({ w: 1920, h: 1080 }));
    await flush();
    expect(t.b().s.toolbarPopover).toBeNull();
    expect(t.b().s.undoStackRef.current).toHaveLength(1);
    expect(t.b().s.boards[0]).toBe(before);
  });

  test('a new size resamples every board at one time, empties the history, drops the selection and keeps the zoom', async () => {
    const t = await openBoard([['white'], ['white', 'second']]);
    t.stroke([[1, 1]]);
    t.run((b) => b.s.setActiveTool('lasso'));
    t.stroke([[0, 0], [90, 0], [90, 90]]);
    t.run((b) => b.s.setBoardZoom(0.8));
    t.run((b) => b.ops.changeCanvasSize({ w: 1080, h: 1080 }));
    await flush();
    const { s } = t.b();
    expect(s.canvasSize).toEqual({ w: 1080, h: 1080 });
    expect(t.stored('b0')).toEqual(['white', 'resampled to 1080x1080', 'fill source-over #000000 0.72 arc1,1,r2.5']);
    expect(t.stored('b1')).toEqual(['white', 'resampled to 1080x1080', 'second']);
    expect(new Set(s.boards.map((x) => x.updatedAt)).size).toBe(1);
    expect([s.undoStackRef.current, s.redoStackRef.current, s.lassoSelection]).toEqual([[], [], []]);
    expect(s.boardZoom).toBe(0.8);
    expect(t.canvas()).toEqual(t.stored('b0'));
  });

  test('a board added while the size changes waits for the resampled boards and stays blank at the new size', async () => {
    const t = await openBoard([['white'], ['white', 'second']]);
    t.stroke([[1, 1]]);
    holdLoads = true;
    t.run((b) => b.ops.changeCanvasSize({ w: 1080, h: 1080 }));
    t.run((b) => b.ops.addBoard());
    expect(t.b().s.boards).toHaveLength(2);
    holdLoads = false;
    while (heldLoads.length) {
      await act(async () => heldLoads.shift()!());
      await flush();
    }
    await flush();
    const { s } = t.b();
    expect(s.boards).toHaveLength(3);
    expect(s.activeBoardId).toBe(s.boards[2].id);
    // The canvas shows the new board, not the board that was active when the change began.
    expect(t.canvas()).toEqual(['white']);
    t.release();
    expect(t.stored(s.boards[2].id)).toEqual(['white']);
    expect(t.stored('b0')).toEqual(['white', 'resampled to 1080x1080', 'fill source-over #000000 0.72 arc1,1,r2.5']);
  });

  test('while the size changes, presses paint nothing and a board shown is drawn at the new size', async () => {
    const t = await openBoard([['white'], ['white', 'second']]);
    holdLoads = true;
    t.run((b) => b.ops.changeCanvasSize({ w: 1080, h: 1080 }));
    t.stroke([[10, 10]]);
    // The switch asks for the size the board's state still holds.
    t.run((b) => {
      b.s.setActiveBoardId('b1');
      void b.ops.drawBoardBitmap({ w: 1920, h: 1080 }, b.s.boards[1].bitmapDataUrl, 'b1');
    });
    holdLoads = false;
    while (heldLoads.length) {
      await act(async () => heldLoads.shift()!());
      await flush();
    }
    const canvas = t.b().s.canvasRef.current!;
    expect([canvas.width, canvas.height]).toEqual([1080, 1080]);
    expect(t.canvas()).toEqual(['white', 'second']);
    expect(t.b().s.undoStackRef.current).toEqual([]);
    expect(t.stored('b0')).toEqual(['white', 'resampled to 1080x1080']);
  });
});

describe('tools', () => {
  test('a palette colour while erasing brushes with the eraser\'s size and opacity; the brush button brings back the preset', async () => {
    const t = await openBoard();
    t.run((b) => b.ops.selectEraser());
    t.run((b) => b.ops.pickBrushColor('#3f51b5'));
    expect(t.b().s).toMatchObject({ activeTool: 'brush', strokeSize: 40, strokeOpacity: 1, brushColor: '#3f51b5' });
    t.run((b) => b.ops.chooseBrushTool());
    expect(t.b().s).toMatchObject({ activeTool: 'brush', strokeSize: 5, strokeOpacity: 0.72, brushColor: '#000000' });
  });
});
