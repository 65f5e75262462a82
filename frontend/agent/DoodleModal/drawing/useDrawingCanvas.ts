// STAND-IN for the drawing engine: the canvas plain enough for the board's opening and save
// to work (show a board picture, plain brush strokes, commit, flatten). The drawing canvas
// task replaces this file with the real engine under the same names.
import { useRef, type PointerEvent as ReactPointerEvent, type WheelEvent as ReactWheelEvent } from 'react';
import { drawContained, fillWhite, loadImage } from '../document/pictures';
import type { CanvasSize } from '../document/document';
import type { PartContext } from '../frame/scope';
import type { BoardPoint } from '../frame/state';

export interface DrawingOps {
  boardPointFromClient: (clientX: number, clientY: number) => BoardPoint;
  canvasPng: () => string | null;
  flattenedCanvasPng: () => string | null;
  /** Shows a board picture on the drawing canvas, fitted on white. */
  drawBoardBitmap: (size: CanvasSize, source: string | null | undefined) => Promise<void>;
  /** Writes the drawing into the active board; answers the stored picture. */
  commitBoardBitmap: (png?: string) => string | null;
  selectBrushPreset: (id: string) => void;
  selectEraser: () => void;
  changeStrokeSize: (size: number) => void;
  changeStrokeOpacity: (opacity: number) => void;
  handleSurfacePointerDown: (e: ReactPointerEvent) => void;
  handleStagePointerMove: (e: ReactPointerEvent) => void;
  handleStagePointerUp: (e: ReactPointerEvent) => void;
  undoCanvas: () => void;
  redoCanvas: () => void;
  clearCanvas: () => void;
  zoomByWheel: (e: ReactWheelEvent) => void;
  stopWheel: (e: ReactWheelEvent) => void;
  fitView: () => void;
}

export function useDrawingCanvas({ s }: PartContext): DrawingOps {
  const ctx2d = () => s.canvasRef.current?.getContext('2d') ?? null;
  // Only the latest picture request may draw.
  const drawSeq = useRef(0);

  const boardPointFromClient = (clientX: number, clientY: number): BoardPoint => {
    const el = s.boardSurfaceRef.current;
    if (!el) return { x: 0, y: 0 };
    const r = el.getBoundingClientRect();
    const { w, h } = s.get().canvasSize;
    const x = (clientX - r.left) / (r.width / w);
    const y = (clientY - r.top) / (r.height / h);
    return { x: Math.max(0, Math.min(w, x)), y: Math.max(0, Math.min(h, y)) };
  };

  const canvasPng = () => {
    const canvas = s.canvasRef.current;
    return canvas ? canvas.toDataURL('image/png') : null;
  };

  const flattenedCanvasPng = () => {
    const canvas = s.canvasRef.current;
    if (!canvas) return null;
    const size = s.get().canvasSize;
    const out = document.createElement('canvas');
    out.width = size.w;
    out.height = size.h;
    const ctx = out.getContext('2d');
    if (!ctx) return null;
    fillWhite(ctx, size);
    ctx.drawImage(canvas, 0, 0);
    return out.toDataURL('image/png');
  };

  const setDrawn = (v: boolean) => {
    s.hasDrawingRef.current = v;
    s.setHasDrawing(v);
  };

  const drawBoardBitmap = async (size: CanvasSize, source: string | null | undefined) => {
    const seq = ++drawSeq.current;
    const canvas = s.canvasRef.current;
    const ctx = ctx2d();
    if (!canvas || !ctx) return;
    if (canvas.width !== size.w) canvas.width = size.w;
    if (canvas.height !== size.h) canvas.height = size.h;
    fillWhite(ctx, size);
    if (!source) return setDrawn(false);
    try {
      const img = await loadImage(source);
      if (seq !== drawSeq.current) return;
      ctx.clearRect(0, 0, size.w, size.h);
      fillWhite(ctx, size);
      drawContained(ctx, img, size);
      setDrawn(true);
    } catch {
      if (seq === drawSeq.current) setDrawn(false);
    }
  };

  const commitBoardBitmap = (png?: string) => {
    const picture = png ?? canvasPng();
    const { activeBoardId } = s.get();
    if (!picture || !activeBoardId) return null;
    const now = Date.now();
    s.setBoards((list) => list.map((b) => (b.id === activeBoardId ? { ...b, bitmapDataUrl: picture, updatedAt: now } : b)));
    return picture;
  };

  const handleSurfacePointerDown = (e: ReactPointerEvent) => {
    const v = s.get();
    if (v.activeTool !== 'brush' && v.activeTool !== 'eraser') return;
    const ctx = ctx2d();
    if (!ctx) return;
    (e.target as Element).setPointerCapture?.(e.pointerId);
    s.isDrawingRef.current = true;
    s.lastPointRef.current = boardPointFromClient(e.clientX, e.clientY);
  };

  const handleStagePointerMove = (e: ReactPointerEvent) => {
    if (!s.isDrawingRef.current) return;
    const ctx = ctx2d();
    const from = s.lastPointRef.current;
    if (!ctx || !from) return;
    const v = s.get();
    const to = boardPointFromClient(e.clientX, e.clientY);
    ctx.save();
    ctx.globalCompositeOperation = v.activeTool === 'eraser' ? 'destination-out' : 'source-over';
    ctx.globalAlpha = v.strokeOpacity;
    ctx.strokeStyle = v.brushColor;
    ctx.lineWidth = v.strokeSize;
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.moveTo(from.x, from.y);
    ctx.lineTo(to.x, to.y);
    ctx.stroke();
    ctx.restore();
    s.lastPointRef.current = to;
    if (!s.hasDrawingRef.current) setDrawn(true);
  };

  const handleStagePointerUp = () => {
    const wasDrawing = s.isDrawingRef.current;
    s.isDrawingRef.current = false;
    s.lastPointRef.current = null;
    if (wasDrawing) commitBoardBitmap();
  };

  const clearCanvas = () => {
    const ctx = ctx2d();
    if (!ctx) return;
    const size = s.get().canvasSize;
    ctx.clearRect(0, 0, size.w, size.h);
    setDrawn(false);
  };

  const noop = () => undefined;
  return {
    boardPointFromClient,
    canvasPng,
    flattenedCanvasPng,
    drawBoardBitmap,
    commitBoardBitmap,
    selectBrushPreset: (id) => {
      const preset = s.get().brushPresetList.find((p) => p.id === id) ?? s.get().brushPresetList[0];
      s.setBrushPresetId(preset.id);
      s.setActiveTool('brush');
      s.setBrushColor(preset.color);
      s.setStrokeSize(preset.size);
      s.setStrokeOpacity(preset.opacity);
      s.setToolbarPopover(null);
    },
    selectEraser: () => {
      s.setActiveTool('eraser');
      s.setStrokeSize(s.get().eraserSettings.size);
      s.setStrokeOpacity(s.get().eraserSettings.opacity);
      s.setToolbarPopover(null);
    },
    changeStrokeSize: (size) => s.setStrokeSize(size),
    changeStrokeOpacity: (opacity) => s.setStrokeOpacity(opacity),
    handleSurfacePointerDown,
    handleStagePointerMove,
    handleStagePointerUp,
    undoCanvas: noop,
    redoCanvas: noop,
    clearCanvas,
    zoomByWheel: noop,
    stopWheel: (e) => e.stopPropagation(),
    fitView: noop,
  };
}
