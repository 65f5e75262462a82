// View maths: pan/scale ↔ saved viewport, client ↔ world points, fit, clamp, zoom.
import type { CanvasNodeRecord, CanvasViewport, SizeOf } from '../graph/records';
import type { CanvasPoint as DropPoint } from '../../store/library/dragPayload';

export interface Point {
  x: number;
  y: number;
}

const minInteractiveScale = 0.1;
const maxInteractiveScale = 5;

export const clampScale = (s: number) => Math.min(maxInteractiveScale, Math.max(minInteractiveScale, s));

export function panForViewport(canvasWidth: number, canvasHeight: number, viewport: CanvasViewport): Point {
  return { x: canvasWidth / 2 - viewport.centerX * viewport.zoom, y: canvasHeight / 2 - viewport.centerY * viewport.zoom };
}

/** A drop point of the library's payloads, with the canvas element's box it was read in. */
export interface CanvasPoint extends DropPoint {
  rect: { left: number; top: number; right: number; bottom: number; width: number; height: number };
}

export function canvasPointFromClient(args: {
  clientX: number;
  clientY: number;
  rect: CanvasPoint['rect'];
  pan: Point;
  scale: number;
}): CanvasPoint {
  const { clientX, clientY, rect, pan, scale } = args;
  return {
    clientX,
    clientY,
    rect,
    isInsideCanvas: clientX >= rect.left && clientX <= rect.right && clientY >= rect.top && clientY <= rect.bottom,
    worldX: (clientX - rect.left - pan.x) / scale,
    worldY: (clientY - rect.top - pan.y) / scale,
  };
}

interface WindowFrame {
  screenX: number;
  screenY: number;
  outerWidth: number;
  outerHeight: number;
  innerWidth: number;
  innerHeight: number;
}

/** A desktop drop point, whose frame of reference varies by shell: read as client
 * coordinates, then as screen coordinates, then as screen coordinates without the
 * window's border and title bar; the first reading inside the canvas wins, else the
 * first reading. */
export function desktopDropPoint(
  x: number,
  y: number,
  resolve: (clientX: number, clientY: number) => CanvasPoint | null,
  win: WindowFrame | null,
): CanvasPoint | null {
  const first = resolve(x, y);
  if (!win || !first || first.isInsideCanvas) return first;
  const asScreen = resolve(x - win.screenX, y - win.screenY);
  if (asScreen?.isInsideCanvas) return asScreen;
  const frame = Math.max((win.outerWidth - win.innerWidth) / 2, 0);
  const top = Math.max(win.outerHeight - win.innerHeight - frame, 0);
  const framed = resolve(x - win.screenX - frame, y - win.screenY - top);
  return framed?.isInsideCanvas ? framed : first;
}

function viewportCenterWorld(
  canvasWidth: number | undefined,
  canvasHeight: number | undefined,
  pan: Point,
  scale: number,
): Point {
  if (canvasWidth === undefined || canvasHeight === undefined) return { x: -pan.x / scale, y: -pan.y / scale };
  return { x: (canvasWidth / 2 - pan.x) / scale, y: (canvasHeight / 2 - pan.y) / scale };
}

export function clampNodeIntoView(a: {
  x: number;
  y: number;
  width: number;
  height: number;
  canvasWidth: number;
  canvasHeight: number;
  pan: Point;
  scale: number;
  padding?: number;
  /** Canvas pixels at each edge that chrome covers (the rail, the header, the zoom bar, the agent column). */
  leftInset?: number;
  topInset?: number;
  rightInset?: number;
  bottomInset?: number;
}): Point {
  const padding = a.padding ?? 24;
  const L = (-a.pan.x + (a.leftInset ?? 0)) / a.scale;
  const T = (-a.pan.y + (a.topInset ?? 0)) / a.scale;
  const R = (-a.pan.x + a.canvasWidth - (a.rightInset ?? 0)) / a.scale;
  const B = (-a.pan.y + a.canvasHeight - (a.bottomInset ?? 0)) / a.scale;
  const clampAxis = (v: number, lo: number, hi: number, mid: number) => (lo <= hi ? Math.min(hi, Math.max(lo, v)) : mid);
  return {
    x: clampAxis(a.x, L + a.width / 2 + padding, R - a.width / 2 - padding, (L + R) / 2),
    y: clampAxis(a.y, T + a.height / 2 + padding, B - a.height / 2 - padding, (T + B) / 2),
  };
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Insets {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * The canvas pixels at each edge that chrome lying over the canvas covers. Each piece
 * of chrome takes away the band of the edge that costs the least room to give up: the
 * rail a band at the left, the points pill and the logo one at the top, the zoom bar
 * one at the bottom, a column at the right.
 */
export function chromeInsets(canvas: Box, chrome: readonly Box[]): Insets {
  const insets = { left: 0, top: 0, right: 0, bottom: 0 };
  for (const c of chrome) {
    if (c.right <= canvas.left || c.left >= canvas.right || c.bottom <= canvas.top || c.top >= canvas.bottom) continue;
    const bands: [keyof Insets, number][] = [
      ['left', c.right - canvas.left],
      ['top', c.bottom - canvas.top],
      ['right', canvas.right - c.left],
      ['bottom', canvas.bottom - c.top],
    ];
    const [side, depth] = bands.reduce((best, b) => (b[1] < best[1] ? b : best));
    insets[side] = Math.max(insets[side], depth);
  }
  return insets;
}

/**
 * Where a node's prompt bar opens, in world units by its centre: centred under the node, its
 * top 6 screen pixels below the node's bottom edge, the bar's screen size at any zoom.
 */
export function promptBarZone(node: Point, nodeHeight: number, bar: { width: number; height: number }, scale: number) {
  const k = Math.max(scale, 0.001);
  const top = node.y + nodeHeight / 2 + 6 / k;
  return { x: node.x, y: top + bar.height / k / 2, width: bar.width / k, height: bar.height / k };
}

interface Bounds {
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
}

function nodeBounds(nodes: readonly CanvasNodeRecord[], getNodeWidth: SizeOf, getNodeHeight: SizeOf): Bounds {
  const b = { minX: Infinity, maxX: -Infinity, minY: Infinity, maxY: -Infinity };
  for (const n of nodes) {
    const w = getNodeWidth(n) / 2;
    const h = getNodeHeight(n) / 2;
    b.minX = Math.min(b.minX, n.x - w);
    b.maxX = Math.max(b.maxX, n.x + w);
    b.minY = Math.min(b.minY, n.y - h);
    b.maxY = Math.max(b.maxY, n.y + h);
  }
  return b;
}

export function fitViewport(a: {
  targetNodes: readonly CanvasNodeRecord[];
  canvasWidth: number;
  canvasHeight: number;
  getNodeWidth: SizeOf;
  getNodeHeight: SizeOf;
  padding?: number;
  maxScale?: number;
}): CanvasViewport {
  const padding = a.padding ?? 80;
  const b = nodeBounds(a.targetNodes, a.getNodeWidth, a.getNodeHeight);
  const w = b.maxX - b.minX + 2 * padding;
  const h = b.maxY - b.minY + 2 * padding;
  return {
    zoom: Math.min(a.canvasWidth / w, a.canvasHeight / h, a.maxScale ?? 2),
    centerX: (b.minX + b.maxX) / 2,
    centerY: (b.minY + b.maxY) / 2,
  };
}

export function centerViewport(
  nodes: readonly CanvasNodeRecord[],
  getNodeWidth: SizeOf,
  getNodeHeight: SizeOf,
): CanvasViewport {
  const b = nodeBounds(nodes, getNodeWidth, getNodeHeight);
  return { zoom: 1, centerX: (b.minX + b.maxX) / 2, centerY: (b.minY + b.maxY) / 2 };
}

export function zoomAtPoint(a: {
  prevScale: number;
  prevPan: Point;
  mouseX: number;
  mouseY: number;
  deltaY: number;
  minScale?: number;
  maxScale?: number;
  zoomSensitivity?: number;
}): { scale: number; pan: Point } {
  const factor = 1 + -a.deltaY * (a.zoomSensitivity ?? 0.005);
  const scale = Math.min(Math.max(a.minScale ?? 0.1, a.prevScale * factor), a.maxScale ?? 5);
  const k = scale / a.prevScale;
  return {
    scale,
    pan: { x: a.mouseX - (a.mouseX - a.prevPan.x) * k, y: a.mouseY - (a.mouseY - a.prevPan.y) * k },
  };
}

/** Scale and pan after zooming by a factor about a canvas pixel (keys, gestures). */
export function zoomAbout(prevScale: number, prevPan: Point, anchor: Point, nextScale: number): { scale: number; pan: Point } {
  const k = nextScale / prevScale;
  return { scale: nextScale, pan: { x: anchor.x - (anchor.x - prevPan.x) * k, y: anchor.y - (anchor.y - prevPan.y) * k } };
}

export function currentViewportOf(pan: Point, scale: number, width?: number, height?: number): CanvasViewport {
  const c = viewportCenterWorld(width, height, pan, scale);
  return { zoom: scale, centerX: c.x, centerY: c.y };
}
