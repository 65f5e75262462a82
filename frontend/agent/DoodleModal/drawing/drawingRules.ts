// Rules of the board's drawing canvas that need no canvas: the palette, the pointer-to-board
// mapping, stroke widths, zoom and fit, the history stacks and the way tool choices carry
// the stroke values.
import type { CanvasSize } from '../document/document';
import type { BoardPoint, BoardTool, ToolbarPopover } from '../frame/state';
import { currentBrushPreset } from '../frame/view';
import { maxBoardZoom, minBoardZoom, storyboardHistoryLimit, type BrushPreset } from '../frame/presets';

export const sameCanvasSize = (a: CanvasSize, b: CanvasSize) => a.w === b.w && a.h === b.h;

/** 6 rows of 19 colours, shown row after row in a 19-column grid. */
export const colorPalette: readonly string[] = [
  '#f99a96', '#f07fa9', '#c782cf', '#b29adb', '#9ba7dc', '#8dc9ea', '#73c8e7', '#78d4dc', '#79c8bb', '#a5d4a1', '#c7dda7', '#eef39a', '#fff29a', '#ffd97a', '#ffc47d', '#ffa58d', '#b9a79c', '#b0c0c5', '#ffffff',
  '#f2615b', '#ef3f7a', '#ad4fbd', '#7f5abf', '#6375c7', '#47a9e9', '#2eb0df', '#31b9ca', '#3aaea2', '#62b86b', '#9bc96b', '#d5e449', '#ffec3d', '#ffc432', '#ffa22b', '#ff7047', '#9e7869', '#78909b', '#b5b5b5',
  '#f73d36', '#ed1164', '#9c27b0', '#673ab7', '#3f51b5', '#2598db', '#0aa7d8', '#17b5c6', '#0d9a8d', '#4caf50', '#8bc34a', '#cddc39', '#ffeb13', '#ffc107', '#ff9800', '#ff5722', '#795548', '#607d8b', '#9e9e9e',
  '#c8272d', '#c2185b', '#7b1fa2', '#512da8', '#394b96', '#2385b4', '#0795ac', '#0c8177', '#076352', '#388e3c', '#689f38', '#afb42b', '#c8b51f', '#a66f05', '#c46b00', '#d73619', '#573b32', '#455a64', '#666666',
  '#8f1c33', '#880e4f', '#4a135f', '#2d256f', '#243e69', '#176170', '#08666d', '#07584c', '#003f2f', '#1b4d21', '#3f5f22', '#585f19', '#5d4c0f', '#5f3a0d', '#783100', '#7a161a', '#382422', '#263238', '#333333',
  '#3d0715', '#3f0625', '#16051f', '#0a0b25', '#0d2030', '#062f33', '#033333', '#022d28', '#001d14', '#0f1f0d', '#1f240b', '#2d2508', '#352507', '#3f2608', '#4a1b00', '#3f0508', '#1d1715', '#111111', '#000000',
];
export const colorPaletteColumns = 19;

/** The state switch behind each guide. */
const guideFlags = { grid: 'showGrid', center: 'showCenterLines', thirds: 'showThirds' } as const;
export const guideFlagOf = (id: keyof typeof guideFlags) => guideFlags[id];

/** A popover button opens its popover (closing any other) or closes it when it is the open one. */
export const togglePopover = (open: ToolbarPopover | null, which: ToolbarPopover): ToolbarPopover | null => (open === which ? null : which);

// ---- Pointer mapping and strokes ----

export interface SurfaceRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The board pixel under a client position, through the surface's on-screen rectangle, clamped to the canvas. */
export function boardPointFromRect(rect: SurfaceRect, size: CanvasSize, clientX: number, clientY: number): BoardPoint {
  const sx = rect.width / size.w;
  const sy = rect.height / size.h;
  // A collapsed rectangle maps nothing sensibly; keep the point on the canvas.
  const x = sx > 0 ? (clientX - rect.left) / sx : 0;
  const y = sy > 0 ? (clientY - rect.top) / sy : 0;
  return { x: clamp(x, 0, size.w), y: clamp(y, 0, size.h) };
}

/** As `boardPointFromRect`, but none when the position lies outside the rectangle (edges count as inside). */
export function boardPointInsideRect(rect: SurfaceRect, size: CanvasSize, clientX: number, clientY: number): BoardPoint | null {
  if (clientX < rect.left || clientX > rect.left + rect.width || clientY < rect.top || clientY > rect.top + rect.height) return null;
  return boardPointFromRect(rect, size, clientX, clientY);
}

/** Pen pressure counts only for a pen that reports some; mouse and touch always paint at full width. */
export function penPressure(e: { pointerType?: string; pressure?: number }): number {
  return e.pointerType === 'pen' && typeof e.pressure === 'number' && e.pressure > 0 ? e.pressure : 1;
}

export function strokeWidth(strokeSize: number, factor = 1): number {
  return Math.max(1, strokeSize * (factor > 0 ? factor : 1));
}

// ---- Zoom, pan and fit ----

const zoomStep = 0.01;

const toHundredth = (v: number) => Math.round(v * 100) / 100;
const clampZoom = (z: number) => toHundredth(clamp(z, minBoardZoom, maxBoardZoom));

/** One zoom button step: +1 in, -1 out. */
export const stepBoardZoom = (zoom: number, direction: 1 | -1) => clampZoom(zoom + direction * zoomStep);

/** Every wheel event is one step, whatever its delta; a sideways scroll (delta 0) zooms in. */
export const wheelBoardZoom = (zoom: number, deltaY: number) => stepBoardZoom(zoom, deltaY > 0 ? -1 : 1);

export function fitBoardZoom(stageWidth: number, stageHeight: number, size: CanvasSize): number {
  const aw = Math.max(320, stageWidth - 96);
  const ah = Math.max(240, stageHeight - 96);
  return clampZoom(Math.min(aw / size.w, ah / size.h));
}

export const zoomReadout = (zoom: number) => `${Math.round(zoom * 100)}%`;

export interface PanStart {
  x: number;
  y: number;
  panX: number;
  panY: number;
}

/** The surface follows the pointer one to one in screen pixels, whatever the zoom. */
export const panFrom = (start: PanStart, clientX: number, clientY: number): BoardPoint => ({
  x: start.panX + clientX - start.x,
  y: start.panY + clientY - start.y,
});

// ---- History ----

export interface CanvasHistory {
  undo: string[];
  redo: string[];
}

const pushFront = (stack: readonly string[], entry: string) => [entry, ...stack].slice(0, storyboardHistoryLimit);

/** A new undo step: the snapshot goes on the undo stack and redo is forgotten. */
export const historyRecord = (h: CanvasHistory, snapshot: string): CanvasHistory => ({ undo: pushFront(h.undo, snapshot), redo: [] });

/**
 * One step back (or forward with `redo`): the snapshot to restore and the stacks after it,
 * or none when there is nothing to step to. The current canvas, when readable, goes on the
 * other stack; a redo never empties the redo stack beyond the entry it takes.
 */
export function historyStep(h: CanvasHistory, current: string | null, direction: 'undo' | 'redo'): { restore: string; history: CanvasHistory } | null {
  const from = direction === 'undo' ? h.undo : h.redo;
  const to = direction === 'undo' ? h.redo : h.undo;
  if (!from.length) return null;
  const [restore, ...rest] = from;
  const other = current ? pushFront(to, current) : [...to];
  return { restore, history: direction === 'undo' ? { undo: rest, redo: other } : { undo: other, redo: rest } };
}

// ---- Tool and stroke values ----

export interface StrokeSettings {
  activeTool: BoardTool;
  brushPresetId: string;
  brushPresetList: BrushPreset[];
  eraserSettings: { size: number; opacity: number };
  brushColor: string;
  strokeSize: number;
  strokeOpacity: number;
}

/** The preset's own colour, size and opacity, with the brush as the tool. */
export function choosePreset(s: StrokeSettings, id: string): Partial<StrokeSettings> {
  const preset = currentBrushPreset(s.brushPresetList, id);
  return { activeTool: 'brush', brushPresetId: preset.id, brushColor: preset.color, strokeSize: preset.size, strokeOpacity: preset.opacity };
}

export const chooseEraser = (s: StrokeSettings): Partial<StrokeSettings> => ({
  activeTool: 'eraser',
  strokeSize: s.eraserSettings.size,
  strokeOpacity: s.eraserSettings.opacity,
});

/**
 * A size or opacity change also goes into the eraser's memory while erasing, or into the
 * chosen preset while brushing; with any other tool only the current value changes.
 */
export function changeStrokeValue(s: StrokeSettings, key: 'size' | 'opacity', value: number): Partial<StrokeSettings> {
  const change: Partial<StrokeSettings> = key === 'size' ? { strokeSize: value } : { strokeOpacity: value };
  if (s.activeTool === 'eraser') change.eraserSettings = { ...s.eraserSettings, [key]: value };
  else if (s.activeTool === 'brush') change.brushPresetList = s.brushPresetList.map((p) => (p.id === s.brushPresetId ? { ...p, [key]: value } : p));
  return change;
}

export const sameColor = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** Title of the size and opacity control. */
export const strokeParamsTitle = (size: number, opacity: number) => `大小 ${size}px · 透明度 ${Math.round(opacity * 100)}%`;
