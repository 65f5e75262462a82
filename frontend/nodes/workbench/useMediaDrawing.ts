// The drawing tools over a workbench image and the live strokes of the active layer:
// brush, rectangle frames, eraser and box selection with moving, undo and redo.
import { useCallback, useRef, useState, type MutableRefObject, type PointerEvent as ReactPointerEvent } from 'react';
import {
  boxSelectTolerance,
  cloneDoodleStrokes,
  doodleStrokeToPath,
  drawVectorStrokeOnCanvas,
  eraserTolerance,
  hitStroke,
  pointSpacing,
  pushRedo,
  rectPoints,
  strokeId,
  strokesInBox,
  type DoodleStroke,
  type SelectionRect,
  type StrokePoint,
} from './strokes';

interface MoveRecord {
  ids: string[];
  start: StrokePoint;
  points: Map<string, StrokePoint[]>;
}

type Updater = DoodleStroke[] | ((old: DoodleStroke[]) => DoodleStroke[]);

/** The pointer's offset in the box, limited to it (0, 0 without a box). */
export function pointerInBox(box: { left: number; top: number; width: number; height: number } | null, clientX: number, clientY: number): StrokePoint {
  if (!box) return { x: 0, y: 0 };
  return { x: Math.min(Math.max(clientX - box.left, 0), box.width), y: Math.min(Math.max(clientY - box.top, 0), box.height) };
}

export function useMediaDrawing(activeLayerId: string | null, imgContainerRef: MutableRefObject<HTMLElement | null>) {
  const [isDrawMode, setIsDrawMode] = useState(false);
  const [drawColor, setDrawColor] = useState('#ff0000');
  const [drawSize, setDrawSize] = useState(3);
  const [drawOpacity, setDrawOpacity] = useState(1);
  const [isEraserTool, setIsEraserTool] = useState(false);
  const [isBoxSelectTool, setIsBoxSelectTool] = useState(false);
  const [isRectTool, setIsRectTool] = useState(false);
  const [isMediaColorMenuOpen, setIsMediaColorMenuOpen] = useState(false);
  const [mediaDrawStrokes, setMediaDrawStrokes] = useState<DoodleStroke[]>([]);
  const [mediaSelectedStrokeId, setMediaSelectedStrokeId] = useState<string | null>(null);
  const [mediaSelectedStrokeIds, setMediaSelectedStrokeIds] = useState<string[]>([]);
  const [mediaSelectionRect, setMediaSelectionRect] = useState<SelectionRect | null>(null);
  const drawColorRef = useRef('#ff0000');
  const drawSizeRef = useRef(3);
  const drawOpacityRef = useRef(1);
  const mediaDrawStrokesRef = useRef<DoodleStroke[]>([]);
  const mediaRedoStackRef = useRef<DoodleStroke[]>([]);
  const drawingIdRef = useRef<string | null>(null);
  const rectStartRef = useRef<StrokePoint | null>(null);
  const boxStartRef = useRef<StrokePoint | null>(null);
  const moveRef = useRef<MoveRecord | null>(null);
  const selectedIdsRef = useRef<string[]>([]);
  const tools = useRef({ isEraserTool, isBoxSelectTool, isRectTool, drawSize, activeLayerId });
  tools.current = { isEraserTool, isBoxSelectTool, isRectTool, drawSize, activeLayerId };

  const updateMediaDrawStrokes = useCallback((next: Updater) => {
    const value = typeof next === 'function' ? next(mediaDrawStrokesRef.current) : next;
    mediaDrawStrokesRef.current = value;
    setMediaDrawStrokes(value);
  }, []);

  const selectIds = useCallback((ids: string[]) => {
    selectedIdsRef.current = ids;
    setMediaSelectedStrokeIds(ids);
  }, []);

  const resetMediaDrawSelection = useCallback(() => {
    setMediaSelectedStrokeId(null);
    selectIds([]);
    setMediaSelectionRect(null);
  }, [selectIds]);

  const resetMediaDrawInteraction = useCallback(() => {
    drawingIdRef.current = null;
    rectStartRef.current = null;
    boxStartRef.current = null;
    moveRef.current = null;
    mediaRedoStackRef.current = [];
  }, []);

  // The box is measured once per press: measuring on every move would force a layout of the overlay each time.
  const boxRef = useRef<DOMRect | null>(null);
  const measureBox = () => {
    const el = imgContainerRef.current;
    boxRef.current = el ? el.getBoundingClientRect() : null;
    return boxRef.current;
  };
  const pointerOf = (e: { clientX: number; clientY: number }) => pointerInBox(boxRef.current ?? measureBox(), e.clientX, e.clientY);

  const newStroke = (kind: DoodleStroke['kind'], points: StrokePoint[]): DoodleStroke => ({
    id: strokeId(kind),
    kind,
    points,
    color: drawColorRef.current,
    size: drawSizeRef.current,
    opacity: drawOpacityRef.current,
  });

  const eraseAt = (p: StrokePoint) => {
    const hit = hitStroke(mediaDrawStrokesRef.current, p, eraserTolerance(tools.current.drawSize));
    if (!hit) return;
    mediaRedoStackRef.current = [];
    updateMediaDrawStrokes((old) => old.filter((s) => s.id !== hit.id));
  };

  const handleMediaDrawPointerDown = (e: ReactPointerEvent) => {
    if (!tools.current.activeLayerId || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    measureBox();
    const p = pointerOf(e);
    const t = tools.current;
    if (t.isRectTool) {
      const stroke = newStroke('rect', rectPoints(p, p));
      drawingIdRef.current = stroke.id;
      rectStartRef.current = p;
      mediaRedoStackRef.current = [];
      updateMediaDrawStrokes((old) => [...old, stroke]);
      return;
    }
    if (t.isBoxSelectTool) {
      const hit = hitStroke(mediaDrawStrokesRef.current, p, boxSelectTolerance(t.drawSize));
      const candidates = selectedIdsRef.current.length ? selectedIdsRef.current : hit ? [hit.id] : [];
      if (hit && candidates.includes(hit.id)) {
        const points = new Map(mediaDrawStrokesRef.current.filter((s) => candidates.includes(s.id)).map((s) => [s.id, s.points.map((q) => ({ ...q }))]));
        moveRef.current = { ids: candidates, start: p, points };
        setMediaSelectionRect(null);
        return;
      }
      boxStartRef.current = p;
      setMediaSelectedStrokeId(null);
      selectIds([]);
      setMediaSelectionRect({ x: p.x, y: p.y, width: 0, height: 0 });
      return;
    }
    if (t.isEraserTool) {
      eraseAt(p);
      return;
    }
    const stroke = newStroke('freehand', [p]);
    drawingIdRef.current = stroke.id;
    mediaRedoStackRef.current = [];
    updateMediaDrawStrokes((old) => [...old, stroke]);
  };

  const handleMediaDrawPointerMove = (e: ReactPointerEvent) => {
    if (!tools.current.activeLayerId) return;
    e.preventDefault();
    e.stopPropagation();
    const held = (e.buttons & 1) === 1;
    const t = tools.current;
    const p = pointerOf(e);
    if (t.isEraserTool) {
      if (held) eraseAt(p);
      return;
    }
    if (t.isRectTool) {
      const id = drawingIdRef.current;
      const start = rectStartRef.current;
      if (held && id && start) updateMediaDrawStrokes((old) => old.map((s) => (s.id === id ? { ...s, points: rectPoints(start, p) } : s)));
      return;
    }
    if (t.isBoxSelectTool) {
      if (!held) return;
      const move = moveRef.current;
      if (move) {
        const dx = p.x - move.start.x;
        const dy = p.y - move.start.y;
        updateMediaDrawStrokes((old) => old.map((s) => (move.points.has(s.id) ? { ...s, points: move.points.get(s.id)!.map((q) => ({ x: q.x + dx, y: q.y + dy })) } : s)));
        return;
      }
      const start = boxStartRef.current;
      if (start) setMediaSelectionRect({ x: start.x, y: start.y, width: p.x - start.x, height: p.y - start.y });
      return;
    }
    const id = drawingIdRef.current;
    if (!id) return;
    // Only the last stroke grows; the list keeps its other entries as they are.
    const list = mediaDrawStrokesRef.current;
    const last = list[list.length - 1];
    if (!last || last.id !== id) return;
    const end = last.points[last.points.length - 1];
    if (end && Math.hypot(p.x - end.x, p.y - end.y) < pointSpacing) return;
    const grown = { ...last, points: [...last.points, p] };
    const next = list.slice(0, -1);
    next.push(grown);
    updateMediaDrawStrokes(next);
  };

  const handleMediaDrawPointerUp = (e: ReactPointerEvent) => {
    e.preventDefault();
    e.stopPropagation();
    drawingIdRef.current = null;
    rectStartRef.current = null;
    moveRef.current = null;
    const start = boxStartRef.current;
    const p = pointerOf(e);
    boxRef.current = null;
    if (start && tools.current.isBoxSelectTool) {
      const ids = strokesInBox(mediaDrawStrokesRef.current, { x: start.x, y: start.y, width: p.x - start.x, height: p.y - start.y });
      selectIds(ids);
      setMediaSelectedStrokeId(ids[0] ?? null);
      setMediaSelectionRect(null);
    }
    boxStartRef.current = null;
  };

  const undoMediaStroke = useCallback(() => {
    const list = mediaDrawStrokesRef.current;
    if (!list.length) return;
    mediaRedoStackRef.current = pushRedo(mediaRedoStackRef.current, list[list.length - 1]);
    updateMediaDrawStrokes(list.slice(0, -1));
  }, [updateMediaDrawStrokes]);

  const redoMediaStroke = useCallback(() => {
    const [next, ...rest] = mediaRedoStackRef.current;
    if (!next) return;
    mediaRedoStackRef.current = rest;
    updateMediaDrawStrokes((old) => [...old, next]);
  }, [updateMediaDrawStrokes]);

  return {
    isDrawMode, setIsDrawMode, drawColor, setDrawColor, drawSize, setDrawSize, drawOpacity, setDrawOpacity,
    isEraserTool, setIsEraserTool, isBoxSelectTool, setIsBoxSelectTool, isRectTool, setIsRectTool,
    isMediaColorMenuOpen, setIsMediaColorMenuOpen,
    mediaDrawStrokes, mediaDrawStrokesRef, updateMediaDrawStrokes,
    mediaSelectedStrokeId, setMediaSelectedStrokeId, mediaSelectedStrokeIds, setMediaSelectedStrokeIds: selectIds,
    mediaSelectionRect, setMediaSelectionRect,
    drawColorRef, drawSizeRef, drawOpacityRef, mediaRedoStackRef,
    cloneDoodleStrokes, doodleStrokeToPath, drawVectorStrokeOnCanvas,
    resetMediaDrawSelection, resetMediaDrawInteraction,
    handleMediaDrawPointerDown, handleMediaDrawPointerMove, handleMediaDrawPointerUp,
    undoMediaStroke, redoMediaStroke,
  };
}

export type MediaDrawing = ReturnType<typeof useMediaDrawing>;
