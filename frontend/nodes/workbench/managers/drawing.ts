// The drawing tools over a workbench image and the live strokes of the active layer:
// brush, rectangle frames, eraser and box selection with moving, undo and redo.
import type { MutableRefObject, PointerEvent as ReactPointerEvent } from 'react';
import type { ToolState, WorkbenchStore } from '../store';
import {
  boxSelectTolerance,
  eraserTolerance,
  hitStroke,
  pointSpacing,
  pushRedo,
  rectPoints,
  strokeId,
  strokesInBox,
  type DoodleStroke,
  type StrokePoint,
} from '../strokes';

interface MoveRecord {
  ids: string[];
  start: StrokePoint;
  points: Map<string, StrokePoint[]>;
}

type Updater = DoodleStroke[] | ((old: DoodleStroke[]) => DoodleStroke[]);

/** The pointer's offset in the box, limited to it (0, 0 without a box). */
function pointerInBox(box: { left: number; top: number; width: number; height: number } | null, clientX: number, clientY: number): StrokePoint {
  if (!box) return { x: 0, y: 0 };
  return { x: Math.min(Math.max(clientX - box.left, 0), box.width), y: Math.min(Math.max(clientY - box.top, 0), box.height) };
}

export function createDrawingManager(store: Pick<WorkbenchStore, 'tools' | 'strokes' | 'layers'>, image: MutableRefObject<HTMLElement | null>) {
  const { tools, strokes } = store;
  /** Strokes undone on the active layer, newest first. */
  const redoStack: { current: DoodleStroke[] } = { current: [] };
  let drawingId: string | null = null;
  let rectStart: StrokePoint | null = null;
  let boxStart: StrokePoint | null = null;
  let move: MoveRecord | null = null;
  // The box is measured once per press: measuring on every move would force a layout of the overlay each time.
  let box: DOMRect | null = null;

  const live = () => strokes.get().strokes;
  const updateStrokes = (next: Updater) => strokes.set({ strokes: typeof next === 'function' ? next(live()) : next });
  const setTools = (patch: Partial<ToolState>) => tools.set(patch);
  /** Drawing mode and its four tools off. */
  const toolsOff = () => setTools({ isDrawMode: false, isBoxSelectTool: false, isEraserTool: false, isRectTool: false });
  const resetSelection = () => strokes.set({ selectedId: null, selectedIds: [], selectionRect: null });
  const resetInteraction = () => {
    drawingId = null;
    rectStart = null;
    boxStart = null;
    move = null;
    redoStack.current = [];
  };

  const measureBox = () => {
    const el = image.current;
    box = el ? el.getBoundingClientRect() : null;
    return box;
  };
  const pointerOf = (e: { clientX: number; clientY: number }) => pointerInBox(box ?? measureBox(), e.clientX, e.clientY);
  const activeLayer = () => store.layers.get().activeLayerId;

  const newStroke = (kind: DoodleStroke['kind'], points: StrokePoint[]): DoodleStroke => {
    const t = tools.get();
    return { id: strokeId(kind), kind, points, color: t.drawColor, size: t.drawSize, opacity: t.drawOpacity };
  };

  const eraseAt = (p: StrokePoint) => {
    const hit = hitStroke(live(), p, eraserTolerance(tools.get().drawSize));
    if (!hit) return;
    redoStack.current = [];
    updateStrokes((old) => old.filter((s) => s.id !== hit.id));
  };

  const pointerDown = (e: ReactPointerEvent) => {
    if (!activeLayer() || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    measureBox();
    const p = pointerOf(e);
    const t = tools.get();
    if (t.isRectTool) {
      const stroke = newStroke('rect', rectPoints(p, p));
      drawingId = stroke.id;
      rectStart = p;
      redoStack.current = [];
      updateStrokes((old) => [...old, stroke]);
      return;
    }
    if (t.isBoxSelectTool) {
      const hit = hitStroke(live(), p, boxSelectTolerance(t.drawSize));
      const selected = strokes.get().selectedIds;
      const candidates = selected.length ? selected : hit ? [hit.id] : [];
      if (hit && candidates.includes(hit.id)) {
        const points = new Map(live().filter((s) => candidates.includes(s.id)).map((s) => [s.id, s.points.map((q) => ({ ...q }))]));
        move = { ids: candidates, start: p, points };
        strokes.set({ selectionRect: null });
        return;
      }
      boxStart = p;
      strokes.set({ selectedId: null, selectedIds: [], selectionRect: { x: p.x, y: p.y, width: 0, height: 0 } });
      return;
    }
    if (t.isEraserTool) {
      eraseAt(p);
      return;
    }
    const stroke = newStroke('freehand', [p]);
    drawingId = stroke.id;
    redoStack.current = [];
    updateStrokes((old) => [...old, stroke]);
  };

  const pointerMove = (e: ReactPointerEvent) => {
    if (!activeLayer()) return;
    e.preventDefault();
    e.stopPropagation();
    const held = (e.buttons & 1) === 1;
    const t = tools.get();
    const p = pointerOf(e);
    if (t.isEraserTool) {
      if (held) eraseAt(p);
      return;
    }
    if (t.isRectTool) {
      const id = drawingId;
      const start = rectStart;
      if (held && id && start) updateStrokes((old) => old.map((s) => (s.id === id ? { ...s, points: rectPoints(start, p) } : s)));
      return;
    }
    if (t.isBoxSelectTool) {
      if (!held) return;
      const m = move;
      if (m) {
        const dx = p.x - m.start.x;
        const dy = p.y - m.start.y;
        updateStrokes((old) => old.map((s) => (m.points.has(s.id) ? { ...s, points: m.points.get(s.id)!.map((q) => ({ x: q.x + dx, y: q.y + dy })) } : s)));
        return;
      }
      const start = boxStart;
      if (start) strokes.set({ selectionRect: { x: start.x, y: start.y, width: p.x - start.x, height: p.y - start.y } });
      return;
    }
    const id = drawingId;
    if (!id) return;
    // Only the last stroke grows; the list keeps its other entries as they are.
    const list = live();
    const last = list[list.length - 1];
    if (!last || last.id !== id) return;
    const end = last.points[last.points.length - 1];
    if (end && Math.hypot(p.x - end.x, p.y - end.y) < pointSpacing) return;
    const grown = { ...last, points: [...last.points, p] };
    const next = list.slice(0, -1);
    next.push(grown);
    updateStrokes(next);
  };

  const pointerUp = (e: ReactPointerEvent) => {
    e.preventDefault();
    e.stopPropagation();
    drawingId = null;
    rectStart = null;
    move = null;
    const start = boxStart;
    const p = pointerOf(e);
    box = null;
    if (start && tools.get().isBoxSelectTool) {
      const ids = strokesInBox(live(), { x: start.x, y: start.y, width: p.x - start.x, height: p.y - start.y });
      strokes.set({ selectedIds: ids, selectedId: ids[0] ?? null, selectionRect: null });
    }
    boxStart = null;
  };

  const undo = () => {
    const list = live();
    if (!list.length) return;
    redoStack.current = pushRedo(redoStack.current, list[list.length - 1]);
    updateStrokes(list.slice(0, -1));
  };

  const redo = () => {
    const [next, ...rest] = redoStack.current;
    if (!next) return;
    redoStack.current = rest;
    updateStrokes((old) => [...old, next]);
  };

  return { redoStack, live, updateStrokes, setTools, toolsOff, resetSelection, resetInteraction, pointerDown, pointerMove, pointerUp, undo, redo };
}

export type DrawingManager = ReturnType<typeof createDrawingManager>;
