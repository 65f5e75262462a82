// The lasso selection of the working canvas: drawing the outline, fill, erase and moving
// the selected pixels. Pixel work goes through the canvas queue, so it never lands under a
// picture that is still decoding.
import { useManager, type PartContext } from '../frame/scope';
import type { BoardPoint } from '../frame/state';
import { appendLassoPoint, hasSelection, lassoBounds, pointInPolygon, shiftPoints } from './lassoGeometry';
import { copySelection, cutForMove, cutSelection, drawSelectionMove, paintSelectionFill } from './selectionPaint';
import { surfaceCursor } from './stageRules';

export interface StageOps {
  /** The pointer's look over the board surface for the current tool. */
  surfaceCursor: () => string;
  /** A selection of at least three points exists: fill and move are enabled. */
  hasLassoSelection: () => boolean;
  /** Forgets the outline being drawn, the selection and any floating region; pixels stay. */
  clearSelection: () => void;
  pressLasso: (p: BoardPoint) => void;
  lassoPoint: (p: BoardPoint) => void;
  releaseLasso: () => void;
  fillSelection: () => void;
  /** Erases inside the selection and drops it; false without a selection. Runs inside a canvas step. */
  eraseSelection: () => boolean;
  beginSelectionMove: (p: BoardPoint) => boolean;
  dragSelection: (p: BoardPoint) => boolean;
  endSelectionMove: () => void;
}

/** What the lasso calls of the drawing canvas above it. */
interface StageNeeds {
  canvasContext: () => { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } | null;
  /** Runs a step once every pending picture is on the canvas. */
  runOnCanvas: (task: () => void | Promise<unknown>) => Promise<void>;
  canvasBusy: () => boolean;
  pushCanvasSnapshot: () => void;
  markHasDrawing: () => void;
}

export function createCanvasStage({ s, ops }: PartContext<StageNeeds>): StageOps {
  /** Whether a drag step ran since the lift. */
  let dragged = false;
  const selection = () => s.get().lassoSelection;
  const draft = () => s.get().lassoDraft;
  const setSelection = (points: BoardPoint[]) => s.setLassoSelection(points);
  const setDraft = (points: BoardPoint[]) => s.setLassoDraft(points);

  const clearSelection = () => {
    s.isLassoDrawingRef.current = false;
    s.lassoMoveRef.current = null;
    setSelection([]);
    setDraft([]);
  };

  // ---- Drawing the outline ----

  /** A lasso press drops any old selection at once. */
  const pressLasso = (p: BoardPoint) => {
    s.isLassoDrawingRef.current = true;
    setSelection([]);
    setDraft([p]);
  };

  const lassoPoint = (p: BoardPoint) => {
    const next = appendLassoPoint(draft(), p);
    if (next !== draft()) setDraft([...next]);
  };

  /** Three points or more become the selection as they are; fewer leave none. */
  const releaseLasso = () => {
    s.isLassoDrawingRef.current = false;
    const drawn = draft();
    setSelection(hasSelection(drawn) ? drawn : []);
    setDraft([]);
  };

  // ---- Pixel operations ----

  const fillSelection = () => {
    // The colour and opacity the toolbar shows now (with the eraser: its opacity, the last brush colour).
    const { brushColor, strokeOpacity } = s.get();
    void ops().runOnCanvas(() => {
      const points = selection();
      const c = ops().canvasContext();
      if (!hasSelection(points) || !c) return;
      ops().pushCanvasSnapshot();
      paintSelectionFill(c.ctx, points, brushColor, strokeOpacity);
      ops().markHasDrawing();
    });
  };

  const eraseSelection = (): boolean => {
    const points = selection();
    const c = ops().canvasContext();
    if (!hasSelection(points) || !c) return false;
    ops().pushCanvasSnapshot();
    cutSelection(c.ctx, points);
    clearSelection();
    ops().markHasDrawing();
    return true;
  };

  const lift = (p: BoardPoint): boolean => {
    const points = selection();
    const c = ops().canvasContext();
    if (!c || !pointInPolygon(p, points)) return false;
    const box = lassoBounds(points, s.get().canvasSize);
    const region = box && copySelection(c.canvas, points, box);
    if (!box || !region) return false;
    ops().pushCanvasSnapshot();
    s.lassoMoveRef.current = cutForMove(c.canvas, c.ctx, points, box, p, region);
    dragged = false;
    s.isDrawingRef.current = false;
    return true;
  };

  /** A press with the move tool lifts the selection when it lies inside it (even-odd test). */
  const beginSelectionMove = (p: BoardPoint): boolean => {
    if (!ops().canvasBusy()) return lift(p);
    void ops().runOnCanvas(() => void lift(p));
    return hasSelection(selection());
  };

  const drag = (p: BoardPoint) => {
    const move = s.lassoMoveRef.current;
    const c = ops().canvasContext();
    if (!move || !c) return;
    const dx = p.x - move.start.x;
    const dy = p.y - move.start.y;
    drawSelectionMove(c.ctx, move, dx, dy);
    dragged = true;
    setSelection(shiftPoints(move.originalPoints, dx, dy));
  };

  /** True while a move runs (or may run, once the canvas has caught up). */
  const dragSelection = (p: BoardPoint): boolean => {
    if (ops().canvasBusy()) {
      void ops().runOnCanvas(() => drag(p));
      return true;
    }
    if (!s.lassoMoveRef.current) return false;
    drag(p);
    return true;
  };

  const drop = () => {
    const move = s.lassoMoveRef.current;
    if (!move) return;
    const c = ops().canvasContext();
    // Without a drag step the region goes back to its own place.
    if (c && !dragged) drawSelectionMove(c.ctx, move, 0, 0);
    s.lassoMoveRef.current = null;
    ops().markHasDrawing();
  };

  return {
    surfaceCursor: () => surfaceCursor(s.activeTool, s.isPanningRef.current),
    hasLassoSelection: () => hasSelection(s.lassoSelection),
    clearSelection,
    pressLasso,
    lassoPoint,
    releaseLasso,
    fillSelection,
    eraseSelection,
    beginSelectionMove,
    dragSelection,
    endSelectionMove: () => void ops().runOnCanvas(drop),
  };
}

/** The stage part mounted on its own. */
export const useCanvasStage = (part: PartContext): StageOps => useManager(part as PartContext<StageNeeds>, createCanvasStage);
