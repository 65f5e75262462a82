// The drawing canvas of the open board: strokes with pen pressure, the eraser, tool and
// stroke values, undo and redo, clearing, the canvas size change, zoom, pan and fit, and the
// pointer handlers of the board surface and the stage (which also drive the lasso).
import type { PointerEvent as ReactPointerEvent, WheelEvent as ReactWheelEvent } from 'react';
import type { CanvasSize } from '../document/document';
import { boardBitmapForSize, fillWhite } from '../document/pictures';
import { useManager, type PartContext } from '../frame/scope';
import type { BoardPoint } from '../frame/state';
import type { StageOps } from '../stage/useCanvasStage';
import { paintStrokeDot, paintStrokeSegment, type StrokePaint } from './canvasPaint';
import { createCanvasCore, type CanvasCore } from './canvasCore';
import type { CanvasTask } from './canvasQueue';
import {
  boardPointFromRect,
  boardPointInsideRect,
  changeStrokeValue,
  chooseEraser,
  choosePreset,
  fitBoardZoom,
  historyStep,
  panFrom,
  penPressure,
  sameCanvasSize,
  stepBoardZoom,
  strokeWidth,
  wheelBoardZoom,
  type StrokeSettings,
} from './drawingRules';

export interface DrawingOps {
  boardPointFromClient: (clientX: number, clientY: number) => BoardPoint;
  /** None when the position lies outside the board surface (its edges count as inside). */
  boardPointInside: (clientX: number, clientY: number) => BoardPoint | null;
  penPressure: (e: { pointerType?: string; pressure?: number }) => number;
  canvasContext: CanvasCore['context'];
  /** The canvas as PNG, transparency kept; none without a canvas. */
  canvasPng: () => string | null;
  /** The canvas over opaque white, as the node's picture. */
  flattenedCanvasPng: () => string | null;
  pushCanvasSnapshot: () => void;
  markHasDrawing: () => void;
  /**
   * Shows a board picture on the canvas, fitted on white; settles once it is drawn. Naming the
   * board keeps commits out of any other board while the switch to it is under way.
   */
  drawBoardBitmap: (size: CanvasSize, source: string | null | undefined, boardId?: string) => Promise<void>;
  /**
   * Writes the drawing into the active board; answers the stored picture, or none. None also
   * while the canvas stands in white for a picture that could not be decoded: the board keeps it.
   */
  commitBoardBitmap: (png?: string) => string | null;
  /** The canvas holds the active board's drawing, not a white stand-in for a picture not (yet) on it. */
  showsBoardPicture: () => boolean;
  /** Runs the step once the canvas holds every pending picture and a size change has reached the board's state. */
  whenCanvasSettled: (task: () => void) => void;
  /** Runs a step on the canvas once every pending picture is on it. */
  runOnCanvas: (task: CanvasTask) => Promise<void>;
  /** A picture is still decoding onto the canvas, an undo step is being restored, or the canvas size is changing. */
  canvasBusy: () => boolean;
  /** The canvas size is changing: every board is being resampled. */
  canvasResizing: () => boolean;
  /** Empties both history stacks (the active board changed). */
  clearCanvasHistory: () => void;
  drawStrokeDot: (p: BoardPoint, pressure?: number) => void;
  drawStrokeSegment: (a: BoardPoint, b: BoardPoint, pressure?: number) => void;
  selectBrushPreset: (id: string) => void;
  /** The brush button: the current preset's values, the preset choice kept. */
  chooseBrushTool: () => void;
  selectEraser: () => void;
  changeStrokeSize: (size: number) => void;
  changeStrokeOpacity: (opacity: number) => void;
  /** A palette colour, with the brush as the tool and the size and opacity kept. */
  pickBrushColor: (color: string) => void;
  startPan: (clientX: number, clientY: number) => void;
  handleSurfacePointerDown: (e: ReactPointerEvent<HTMLElement>) => void;
  handleStagePointerMove: (e: ReactPointerEvent<HTMLElement>) => void;
  handleStagePointerUp: (e: ReactPointerEvent<HTMLElement>) => void;
  undoCanvas: () => void;
  redoCanvas: () => void;
  clearCanvas: () => void;
  changeCanvasSize: (size: CanvasSize) => void;
  zoomStep: (direction: 1 | -1) => void;
  zoomByWheel: (e: ReactWheelEvent) => void;
  stopWheel: (e: ReactWheelEvent) => void;
  fitView: () => void;
  /** Lifts the hold on strokes over a picture that could not be shown; the first stroke then replaces it. */
  drawOverUndecodedPicture: () => void;
}

/** What the drawing calls of the stage's lasso, and of the boards above it: the undo of a deletion. */
type DrawingNeeds = Omit<StageOps, 'surfaceCursor' | 'hasLassoSelection' | 'fillSelection'> & {
  restoreDeletedBoard: () => void;
};

export function createDrawingCanvas({ s, ops }: PartContext<DrawingNeeds>): DrawingOps {
  const core = createCanvasCore(s);
  const { queue } = core;
  // The lasso steps of the selection tools live with the stage.
  const lasso = () => ops();

  // ---- Mapping ----

  const surfaceRect = () => s.boardSurfaceRef.current?.getBoundingClientRect() ?? null;

  const boardPointFromClient = (clientX: number, clientY: number): BoardPoint => {
    const r = surfaceRect();
    return r ? boardPointFromRect(r, s.get().canvasSize, clientX, clientY) : { x: 0, y: 0 };
  };

  const boardPointInside = (clientX: number, clientY: number): BoardPoint | null => {
    const r = surfaceRect();
    return r ? boardPointInsideRect(r, s.get().canvasSize, clientX, clientY) : null;
  };

  // ---- Strokes ----

  /** The paint of the current tool and values, taken when the pointer event happens. */
  const strokePaint = (factor: number): StrokePaint => {
    const v = s.get();
    return { erase: v.activeTool === 'eraser', color: v.brushColor, opacity: v.strokeOpacity, width: strokeWidth(v.strokeSize, factor) };
  };

  const drawStrokeDot = (p: BoardPoint, factor = 1) => {
    const paint = strokePaint(factor);
    void queue.run(() => {
      const c = core.context();
      if (!c) return;
      paintStrokeDot(c.ctx, p, paint);
      core.markHasDrawing();
    });
  };

  const drawStrokeSegment = (a: BoardPoint, b: BoardPoint, factor = 1) => {
    const paint = strokePaint(factor);
    void queue.run(() => {
      const c = core.context();
      if (!c) return;
      paintStrokeSegment(c.ctx, a, b, paint);
      core.markHasDrawing();
    });
  };

  // ---- Tools and stroke values ----

  const settings = (): StrokeSettings => s.get();

  const applySettings = (change: Partial<StrokeSettings>) => {
    if (change.activeTool !== undefined) s.setActiveTool(change.activeTool);
    if (change.brushPresetId !== undefined) s.setBrushPresetId(change.brushPresetId);
    if (change.brushPresetList !== undefined) s.setBrushPresetList(change.brushPresetList);
    if (change.eraserSettings !== undefined) s.setEraserSettings(change.eraserSettings);
    if (change.brushColor !== undefined) s.setBrushColor(change.brushColor);
    if (change.strokeSize !== undefined) s.setStrokeSize(change.strokeSize);
    if (change.strokeOpacity !== undefined) s.setStrokeOpacity(change.strokeOpacity);
  };

  const selectBrushPreset = (id: string) => {
    applySettings(choosePreset(settings(), id));
    s.setToolbarPopover(null);
  };

  const selectEraser = () => {
    applySettings(chooseEraser(settings()));
    s.setToolbarPopover(null);
  };

  const changeStrokeSize = (v: number) => applySettings(changeStrokeValue(settings(), 'size', v));
  const changeStrokeOpacity = (v: number) => applySettings(changeStrokeValue(settings(), 'opacity', v));

  /** A palette cell: the colour, with the brush as the tool and the size and opacity kept. */
  const chooseBrushTool = () => applySettings(choosePreset(settings(), s.get().brushPresetId));

  const pickBrushColor = (color: string) => {
    s.setBrushColor(color);
    s.setActiveTool('brush');
  };

  // ---- History ----

  const restoreCanvas = (png: string) =>
    core.paintPicture(s.get().canvasSize, png).then(
      (drawn) => drawn && core.setHasDrawingNow(true),
      // A snapshot that cannot be decoded leaves the canvas as it was.
      () => undefined,
    );

  const historyWalk = (direction: 'undo' | 'redo') =>
    void queue.run(() => {
      const step = historyStep(core.history(), core.canvasPng(), direction);
      if (!step) return;
      core.setHistory(step.history);
      return restoreCanvas(step.restore);
    });

  // With nothing left to undo on the canvas, the undo brings back the board deleted last.
  const undoCanvas = () => {
    if (!queue.busy && !core.resizingTo() && !s.undoStackRef.current.length && s.deletedBoardsRef.current.length) return ops().restoreDeletedBoard();
    historyWalk('undo');
  };
  const redoCanvas = () => historyWalk('redo');

  const clearHistory = () => core.setHistory({ undo: [], redo: [] });

  // ---- Clearing and the canvas size ----

  const clearCanvas = () =>
    void queue.run(() => {
      if (lasso().eraseSelection()) {
        core.commitNow();
        return;
      }
      const c = core.context();
      if (!c || !s.hasDrawingRef.current) return;
      core.pushCanvasSnapshot();
      fillWhite(c.ctx, s.get().canvasSize);
      core.setHasDrawingNow(false);
      lasso().clearSelection();
      core.commitNow();
    });

  const resample = async (size: CanvasSize) => {
    const { boards, activeBoardId } = s.get();
    const current = core.commitNow() ?? boards.find((b) => b.id === activeBoardId)?.bitmapDataUrl ?? null;
    const t = Date.now();
    const pictures = await Promise.all(boards.map((b) => boardBitmapForSize(b.id === activeBoardId ? current : b.bitmapDataUrl, size)));
    const byId = new Map(boards.map((b, i) => [b.id, pictures[i]]));
    // Boards deleted meanwhile stay deleted; the others take their resampled picture.
    s.setBoards((now) => now.map((b) => (byId.has(b.id) ? { ...b, bitmapDataUrl: byId.get(b.id)!, updatedAt: t } : b)));
    s.setCanvasSize(size);
    lasso().clearSelection();
    clearHistory();
    s.setToolbarPopover(null);
    const shown = boards.find((b) => b.id === activeBoardId) ?? boards[0];
    const c = core.context();
    if (!c) return;
    c.canvas.width = size.w;
    c.canvas.height = size.h;
    fillWhite(c.ctx, size);
    const picture = shown ? byId.get(shown.id) : null;
    if (!picture) return core.setHasDrawingNow(false);
    const drawn = await core.paintPicture(size, picture).catch(() => false);
    core.setHasDrawingNow(drawn);
    core.setPictureDecoded(drawn);
  };

  const changeCanvasSize = (size: CanvasSize) => {
    if (sameCanvasSize(size, core.resizingTo() ?? s.get().canvasSize)) {
      s.setToolbarPopover(null);
      return;
    }
    // Until every board is resampled, boards shown are drawn at the new size and presses paint nothing.
    void core.runResize(size, () => resample(size));
  };

  // ---- View ----

  const zoomStep = (direction: 1 | -1) => s.setBoardZoom((z) => stepBoardZoom(z, direction));

  const zoomByWheel = (e: ReactWheelEvent) => {
    e.stopPropagation();
    s.setBoardZoom((z) => wheelBoardZoom(z, e.deltaY));
  };

  /** Panels and text boxes on the stage scroll themselves and never zoom the board. */
  const stopWheel = (e: { stopPropagation(): void }) => e.stopPropagation();

  const fitView = () => {
    const stage = s.stageRef.current;
    if (!stage) return;
    s.setBoardZoom(fitBoardZoom(stage.clientWidth, stage.clientHeight, s.get().canvasSize));
    s.setBoardPan({ x: 0, y: 0 });
  };

  const startPan = (clientX: number, clientY: number) => {
    s.isPanningRef.current = true;
    const pan = s.get().boardPan;
    s.panStartRef.current = { x: clientX, y: clientY, panX: pan.x, panY: pan.y };
  };

  // ---- Pointer handlers ----

  const handled = (e: ReactPointerEvent) => {
    e.preventDefault();
    e.stopPropagation();
  };

  const handleSurfacePointerDown = (e: ReactPointerEvent<HTMLElement>) => {
    handled(e);
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the press still counts.
    }
    const tool = s.get().activeTool;
    if (tool === 'pan' || e.button === 1 || e.altKey) return startPan(e.clientX, e.clientY);
    // While the canvas size changes, a point would land on a canvas about to be replaced.
    if (core.resizingTo()) return;
    // A picture that could not be shown stays the board's until the user chooses to draw over it.
    if (s.get().pictureUndecoded) return;
    const p = boardPointFromClient(e.clientX, e.clientY);
    if (tool === 'lasso') return lasso().pressLasso(p);
    if (tool === 'select') return void lasso().beginSelectionMove(p);
    void queue.run(core.pushCanvasSnapshot);
    s.isDrawingRef.current = true;
    s.lastPointRef.current = p;
    s.setEraserCursor(tool === 'eraser' ? p : null);
    drawStrokeDot(p, penPressure(e));
  };

  const handleStagePointerMove = (e: ReactPointerEvent<HTMLElement>) => {
    handled(e);
    const start = s.panStartRef.current;
    if (s.isPanningRef.current && start) return s.setBoardPan(panFrom(start, e.clientX, e.clientY));
    const tool = s.get().activeTool;
    const p = boardPointFromClient(e.clientX, e.clientY);
    s.setEraserCursor(tool === 'eraser' ? boardPointInside(e.clientX, e.clientY) : null);
    if (tool === 'select' && lasso().dragSelection(p)) return;
    if (tool === 'lasso' && s.isLassoDrawingRef.current) return lasso().lassoPoint(p);
    const last = s.lastPointRef.current;
    if (s.isDrawingRef.current && last && tool !== 'pan' && tool !== 'select') {
      drawStrokeSegment(last, p, penPressure(e));
      s.lastPointRef.current = p;
    }
  };

  const handleStagePointerUp = (e: ReactPointerEvent<HTMLElement>) => {
    handled(e);
    s.isDrawingRef.current = false;
    s.isPanningRef.current = false;
    lasso().endSelectionMove();
    core.commitBoardBitmap();
    if (s.get().activeTool === 'lasso' && s.isLassoDrawingRef.current) lasso().releaseLasso();
    s.lastPointRef.current = null;
    s.panStartRef.current = null;
  };

  return {
    boardPointFromClient,
    boardPointInside,
    penPressure,
    drawOverUndecodedPicture: () => s.setPictureUndecoded(false),
    canvasContext: core.context,
    canvasPng: core.canvasPng,
    flattenedCanvasPng: core.flattenedCanvasPng,
    pushCanvasSnapshot: core.pushCanvasSnapshot,
    markHasDrawing: core.markHasDrawing,
    drawBoardBitmap: core.drawBoardBitmap,
    commitBoardBitmap: core.commitBoardBitmap,
    showsBoardPicture: core.showsBoardPicture,
    whenCanvasSettled: core.whenSettled,
    runOnCanvas: queue.run,
    canvasBusy: () => queue.busy || core.resizingTo() !== null,
    canvasResizing: () => core.resizingTo() !== null,
    clearCanvasHistory: clearHistory,
    drawStrokeDot,
    drawStrokeSegment,
    selectBrushPreset,
    chooseBrushTool,
    selectEraser,
    changeStrokeSize,
    changeStrokeOpacity,
    pickBrushColor,
    startPan,
    handleSurfacePointerDown,
    handleStagePointerMove,
    handleStagePointerUp,
    undoCanvas,
    redoCanvas,
    clearCanvas,
    changeCanvasSize,
    zoomStep,
    zoomByWheel,
    stopWheel,
    fitView,
  };
}

/** The drawing part mounted on its own. */
export const useDrawingCanvas = (part: PartContext): DrawingOps => useManager(part as PartContext<DrawingNeeds>, createDrawingCanvas);
