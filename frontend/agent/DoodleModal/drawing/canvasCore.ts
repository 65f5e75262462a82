// The working canvas's ground floor: its context, PNG reads, the undo snapshots, the
// content flag, commits into the active board and showing a board picture. Every step that
// decodes an image runs in the canvas queue, and so does everything that follows it.
import { drawContained, fillWhite, loadImage } from '../document/pictures';
import type { CanvasSize } from '../document/document';
import type { StoryboardState } from '../frame/state';
import { canvasToPng, flattenedToPng } from './canvasPaint';
import { createCanvasQueue, type CanvasQueue } from './canvasQueue';
import { historyRecord, sameCanvasSize, type CanvasHistory } from './drawingRules';

export interface CanvasCore {
  queue: CanvasQueue;
  context(): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } | null;
  canvasPng(): string | null;
  flattenedCanvasPng(): string | null;
  pushCanvasSnapshot(): void;
  markHasDrawing(): void;
  setHasDrawingNow(on: boolean): void;
  history(): CanvasHistory;
  setHistory(h: CanvasHistory): void;
  /** Writes the PNG into the board active now; none without a PNG or an active board. */
  storeBitmap(png: string | null): string | null;
  commitBoardBitmap(png?: string): string | null;
  /** The commit inside a canvas step, where the canvas is known to be current. */
  commitNow(): string | null;
  /** Fills white and draws the picture contained; finishes once drawn. Runs inside a canvas step. */
  paintPicture(size: CanvasSize, source: string): Promise<boolean>;
  /** `boardId` names the board whose picture it is, so that no commit writes it into another. */
  drawBoardBitmap(size: CanvasSize, source: string | null | undefined, boardId?: string): Promise<void>;
  /**
   * The canvas holds the active board's drawing: its picture has been put on it and could be
   * decoded, or something was painted since. Otherwise it stands in white for the board.
   */
  showsBoardPicture(): boolean;
  /** After a picture was put on the canvas outside `drawBoardBitmap`: whether it could be decoded. */
  setPictureDecoded(decoded: boolean): void;
  /** While the canvas size changes (until the new size has reached the page), the size it changes to; none otherwise. */
  resizingTo(): CanvasSize | null;
  /** Runs a canvas size change in the queue; `resizingTo` answers its size meanwhile. */
  runResize(size: CanvasSize, task: () => Promise<void>): Promise<void>;
  /** Runs the step once every canvas step is done and a size change has reached the board's state. */
  whenSettled(task: () => void): void;
}

export function createCanvasCore(s: StoryboardState): CanvasCore {
  const queue = createCanvasQueue();
  // Until a board picture has been put on it, the canvas holds no board's drawing to commit;
  // once one is, it holds the drawing of `id` (when the caller named the board). A picture
  // that could not be decoded leaves only white: the board keeps its stored picture until
  // something is painted over that white.
  const shown = { board: false, id: null as string | null, undecoded: false };
  const resize = { pending: 0, to: null as CanvasSize | null };
  const setUndecoded = (on: boolean) => {
    shown.undecoded = on;
    if (s.get().pictureUndecoded !== on) s.setPictureUndecoded(on);
  };

  const resizingTo = () => {
    // Done once no change is pending and the board's state holds the new size.
    if (resize.to && resize.pending === 0 && sameCanvasSize(resize.to, s.get().canvasSize)) resize.to = null;
    return resize.to;
  };

  const runResize = (size: CanvasSize, task: () => Promise<void>) => {
    resize.pending += 1;
    resize.to = size;
    return queue.run(() =>
      task().then(
        () => {
          resize.pending -= 1;
          runWaiting();
        },
        () => {
          resize.pending -= 1;
          resize.to = null;
          runWaiting();
        },
      ),
    );
  };

  // Steps that read the board's state after the canvas (a save, a download) wait until a
  // size change has reached the board's state, or they would read the boards from before it.
  const waiting: (() => void)[] = [];
  const runWaiting = () => {
    if (!waiting.length || resizingTo()) return;
    for (const task of waiting.splice(0)) task();
  };
  const whenSettled = (task: () => void) => {
    const settled = () => void (resizingTo() ? waiting.push(task) : task());
    if (!queue.busy) return settled();
    void queue.run(settled);
  };

  const context = () => {
    const canvas = s.canvasRef.current;
    const ctx = canvas?.getContext('2d');
    return canvas && ctx ? { canvas, ctx } : null;
  };

  const canvasPng = () => canvasToPng(s.canvasRef.current);

  const setHasDrawingNow = (on: boolean) => {
    // Every paint and every picture drawn sets the flag: the canvas is the user's drawing again.
    if (on) setUndecoded(false);
    s.hasDrawingRef.current = on;
    s.setHasDrawing(on);
  };

  const markHasDrawing = () => {
    if (s.hasDrawingRef.current) return;
    setHasDrawingNow(true);
  };

  const history = (): CanvasHistory => ({ undo: s.undoStackRef.current, redo: s.redoStackRef.current });
  const setHistory = (h: CanvasHistory) => {
    s.undoStackRef.current = h.undo;
    s.redoStackRef.current = h.redo;
  };

  const pushCanvasSnapshot = () => {
    const png = canvasPng();
    if (png) setHistory(historyRecord(history(), png));
  };

  const storeInto = (id: string, png: string | null) => {
    if (!png || !id) return null;
    const now = Date.now();
    s.setBoards((boards) => boards.map((b) => (b.id === id ? { ...b, bitmapDataUrl: png, updatedAt: now } : b)));
    return png;
  };
  const storeBitmap = (png: string | null) => storeInto(s.get().activeBoardId, png);
  /** The canvas shows another board than the active one: a switch is still on its way. */
  const showsOtherBoard = () => shown.id !== null && shown.id !== s.get().activeBoardId;

  const commitBoardBitmap = (png?: string) => {
    if (png) return storeBitmap(png);
    if (!shown.board || showsOtherBoard()) return null;
    if (!queue.busy) return shown.undecoded ? null : storeBitmap(canvasPng());
    // A picture is still decoding onto the canvas: commit what the canvas shows once it is
    // there, into the board that is active now.
    const id = s.get().activeBoardId;
    queue.run(() => void (shown.undecoded || storeInto(id, canvasPng())));
    return null;
  };

  const paintPicture = async (size: CanvasSize, source: string) => {
    const img = await loadImage(source);
    const c = context();
    if (!c) return false;
    fillWhite(c.ctx, size);
    drawContained(c.ctx, img, size);
    return true;
  };

  const drawBoardBitmap = (size: CanvasSize, source: string | null | undefined, boardId?: string) => {
    // From now on the canvas is this board's: every later canvas step runs after the picture.
    shown.board = true;
    shown.id = boardId ?? null;
    // A board shown while the canvas size changes is drawn at the size the change ends with.
    const target = resizingTo() ?? size;
    return queue.run(() => {
      const c = context();
      if (!c) return;
      // Setting the size clears the canvas, even when it is the same.
      c.canvas.width = target.w;
      c.canvas.height = target.h;
      fillWhite(c.ctx, target);
      setUndecoded(false);
      if (!source) return setHasDrawingNow(false);
      return paintPicture(target, source).then(
        (drawn) => setHasDrawingNow(drawn),
        () => {
          setUndecoded(true);
          setHasDrawingNow(false);
        },
      );
    });
  };

  return {
    queue,
    context,
    canvasPng,
    flattenedCanvasPng: () => flattenedToPng(s.canvasRef.current, s.get().canvasSize),
    pushCanvasSnapshot,
    markHasDrawing,
    setHasDrawingNow,
    history,
    setHistory,
    storeBitmap,
    commitBoardBitmap,
    commitNow: () => (shown.board && !showsOtherBoard() && !shown.undecoded ? storeBitmap(canvasPng()) : null),
    paintPicture,
    drawBoardBitmap,
    showsBoardPicture: () => shown.board && !showsOtherBoard() && !shown.undecoded,
    setPictureDecoded: (decoded) => setUndecoded(!decoded),
    resizingTo,
    runResize,
    whenSettled,
  };
}
