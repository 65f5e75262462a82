// The minimap: every node as a small rectangle, the view as a dashed rectangle when
// some node lies outside it, and press-and-drag navigation.
import { memo, useEffect, useMemo, useRef, type RefObject } from 'react';
import { defaultNodeSize } from '../../core/nodeKinds';
import type { CanvasNodeRecord } from '../graph/records';
import type { Point } from '../view/viewport';
import { pageRectOf } from '../view/zoomedRect';

const minimapMargin = 60;

interface MinimapSizes {
  nodeWidth: number;
  nodeHeight: number;
  audioHeight: number;
}

interface MinimapGeometry {
  /** The visible world box. */
  view: { left: number; top: number; right: number; bottom: number };
  minX: number;
  minY: number;
  k: number;
  offsetX: number;
  offsetY: number;
  showViewRect: boolean;
}

function minimapNodeSize(n: CanvasNodeRecord, s: MinimapSizes): { width: number; height: number } {
  return {
    width: n.width ? n.width : s.nodeWidth,
    height: n.height ? n.height : defaultNodeSize(n.type, s).height,
  };
}

interface NodeExtent {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

/** The box holding every node's rectangle; null without nodes. */
export function minimapNodeExtent(nodes: readonly CanvasNodeRecord[], sizes: MinimapSizes): NodeExtent | null {
  if (!nodes.length) return null;
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (const n of nodes) {
    const { width, height } = minimapNodeSize(n, sizes);
    minX = Math.min(minX, n.x - width / 2);
    maxX = Math.max(maxX, n.x + width / 2);
    minY = Math.min(minY, n.y - height / 2);
    maxY = Math.max(maxY, n.y + height / 2);
  }
  return { minX, minY, maxX, maxY };
}

/** The map's frame from the nodes' extent: the view and every node, grown by the margin, fitted and centred. */
export function minimapFrame(extent: NodeExtent | null, pan: Point, scale: number, canvas: { width: number; height: number }, map: { width: number; height: number }): MinimapGeometry {
  const L = -pan.x / scale;
  const T = -pan.y / scale;
  const view = { left: L, top: T, right: L + canvas.width / scale, bottom: T + canvas.height / scale };
  let minX = view.left, minY = view.top, maxX = view.right, maxY = view.bottom;
  // Some node lies outside the view exactly when the nodes' extent does.
  let showViewRect = false;
  if (extent) {
    minX = Math.min(minX, extent.minX);
    minY = Math.min(minY, extent.minY);
    maxX = Math.max(maxX, extent.maxX);
    maxY = Math.max(maxY, extent.maxY);
    showViewRect = extent.minX < view.left || extent.maxX > view.right || extent.minY < view.top || extent.maxY > view.bottom;
  }
  minX -= minimapMargin;
  minY -= minimapMargin;
  maxX += minimapMargin;
  maxY += minimapMargin;
  const bw = maxX - minX || 1;
  const bh = maxY - minY || 1;
  const k = Math.min(map.width / bw, map.height / bh);
  return { view, minX, minY, k, offsetX: (map.width - bw * k) / 2, offsetY: (map.height - bh * k) / 2, showViewRect };
}

/** The map's frame: the view and every node, grown by the margin, fitted and centred. */
export function minimapGeometry(
  nodes: readonly CanvasNodeRecord[],
  pan: Point,
  scale: number,
  canvas: { width: number; height: number },
  map: { width: number; height: number },
  sizes: MinimapSizes,
): MinimapGeometry {
  return minimapFrame(minimapNodeExtent(nodes, sizes), pan, scale, canvas, map);
}

/** The pan that brings the world point under a map point to the canvas centre. */
export function minimapNavigationPan(
  g: MinimapGeometry,
  mapPoint: Point,
  scale: number,
  canvas: { width: number; height: number },
): Point {
  const wx = (mapPoint.x - g.offsetX) / g.k + g.minX;
  const wy = (mapPoint.y - g.offsetY) / g.k + g.minY;
  return { x: canvas.width / 2 - wx * scale, y: canvas.height / 2 - wy * scale };
}

function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  ctx.beginPath();
  if (typeof ctx.roundRect === 'function') ctx.roundRect(x, y, w, h, r);
  else ctx.rect(x, y, w, h);
}

interface MinimapProps extends MinimapSizes {
  nodes: readonly CanvasNodeRecord[];
  pan: Point;
  scale: number;
  canvasRef: RefObject<HTMLElement | null>;
  /** The canvas element's observed size; read from the element when not given. */
  canvasSize?: { width: number; height: number };
  onNavigate: (panX: number, panY: number) => void;
  mapWidth: number;
  mapHeight: number;
  isLight: boolean;
}

function canvasSizeOf(ref: RefObject<HTMLElement | null>): { width: number; height: number } {
  const el = ref.current;
  if (el) return { width: el.clientWidth, height: el.clientHeight };
  return typeof window === 'undefined' ? { width: 0, height: 0 } : { width: window.innerWidth, height: window.innerHeight };
}

/** The node rectangles of one frame of the map, drawn once on a canvas of their own. */
function drawNodeLayer(nodes: readonly CanvasNodeRecord[], g: MinimapGeometry, map: { width: number; height: number }, sizes: MinimapSizes, light: boolean): HTMLCanvasElement | null {
  const layer = document.createElement('canvas');
  layer.width = map.width;
  layer.height = map.height;
  const ctx = layer.getContext('2d');
  if (!ctx) return null;
  const X = (x: number) => g.offsetX + (x - g.minX) * g.k;
  const Y = (y: number) => g.offsetY + (y - g.minY) * g.k;
  ctx.fillStyle = light ? '#d4d4d8' : '#3f3f46';
  ctx.strokeStyle = light ? '#a1a1aa' : '#52525b';
  ctx.lineWidth = 0.8;
  for (const n of nodes) {
    const { width, height } = minimapNodeSize(n, sizes);
    roundedRect(ctx, X(n.x - width / 2), Y(n.y - height / 2), Math.max(width * g.k, 4), Math.max(height * g.k, 4), 2);
    ctx.fill();
    ctx.stroke();
  }
  return layer;
}

/** Drawn on a canvas element, so a redraw touches no node view. A view change redraws the
 * view rectangle over the kept node layer; the nodes are drawn again only when they or the
 * map's frame change. */
export const Minimap = memo(function Minimap(p: MinimapProps) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const dragging = useRef(false);
  const { nodeWidth, nodeHeight, audioHeight } = p;
  const sizes = useMemo<MinimapSizes>(() => ({ nodeWidth, nodeHeight, audioHeight }), [nodeWidth, nodeHeight, audioHeight]);
  const canvas = p.canvasSize && (p.canvasSize.width || p.canvasSize.height) ? p.canvasSize : canvasSizeOf(p.canvasRef);
  const map = { width: p.mapWidth, height: p.mapHeight };
  const extent = useMemo(() => minimapNodeExtent(p.nodes, sizes), [p.nodes, sizes]);
  const g = minimapFrame(extent, p.pan, p.scale, canvas, map);
  const latest = useRef({ g, canvas, map, scale: p.scale, onNavigate: p.onNavigate });
  latest.current = { g, canvas, map, scale: p.scale, onNavigate: p.onNavigate };
  const layerRef = useRef<{ key: unknown[]; layer: HTMLCanvasElement | null } | null>(null);

  useEffect(() => {
    const ctx = ref.current?.getContext('2d');
    if (!ctx) return;
    const light = p.isLight;
    ctx.clearRect(0, 0, p.mapWidth, p.mapHeight);
    ctx.fillStyle = light ? '#f4f4f5' : '#18181b';
    ctx.fillRect(0, 0, p.mapWidth, p.mapHeight);
    if (!p.nodes.length) return;
    const key = [p.nodes, sizes, light, p.mapWidth, p.mapHeight, g.minX, g.minY, g.k, g.offsetX, g.offsetY];
    const kept = layerRef.current;
    if (!kept || kept.key.some((v, i) => v !== key[i])) layerRef.current = { key, layer: drawNodeLayer(p.nodes, g, map, sizes, light) };
    const layer = layerRef.current?.layer;
    if (layer) ctx.drawImage(layer, 0, 0);
    if (g.showViewRect) {
      const X = (x: number) => g.offsetX + (x - g.minX) * g.k;
      const Y = (y: number) => g.offsetY + (y - g.minY) * g.k;
      ctx.strokeStyle = light ? '#71717a' : '#ffffff';
      ctx.lineWidth = 1.5;
      ctx.setLineDash([4, 4]);
      roundedRect(ctx, X(g.view.left), Y(g.view.top), (canvas.width / p.scale) * g.k, (canvas.height / p.scale) * g.k, 2);
      ctx.stroke();
      ctx.setLineDash([]);
    }
  });

  const navigate = (clientX: number, clientY: number) => {
    const el = ref.current;
    if (!el) return;
    const { g: geo, canvas: c, map: m, scale, onNavigate } = latest.current;
    // Page pixels of the surface, so the block's CSS zoom is undone in every engine.
    const r = pageRectOf(el);
    if (!r.width || !r.height) return;
    const point = { x: ((clientX - r.left) / r.width) * m.width, y: ((clientY - r.top) / r.height) * m.height };
    const next = minimapNavigationPan(geo, point, scale, c);
    onNavigate(next.x, next.y);
  };
  return (
    <div
      data-testid="canvas-minimap-frame"
      data-canvas-chrome=""
      style={{ borderRadius: 14, overflow: 'hidden', boxShadow: '0 25px 50px -12px rgba(0,0,0,0.25)', border: '1px solid rgba(255,255,255,0.09)' }}
    >
      <canvas
        ref={ref}
        data-testid="canvas-minimap"
        data-frame={`${g.minX} ${g.minY} ${g.k} ${g.offsetX} ${g.offsetY}`}
        width={p.mapWidth}
        height={p.mapHeight}
        style={{ display: 'block', width: p.mapWidth, height: p.mapHeight, cursor: 'crosshair' }}
        onMouseDown={(e) => {
          e.stopPropagation();
          dragging.current = true;
          navigate(e.clientX, e.clientY);
        }}
        onMouseMove={(e) => {
          if (dragging.current) navigate(e.clientX, e.clientY);
        }}
        onMouseUp={() => (dragging.current = false)}
        onMouseLeave={() => (dragging.current = false)}
      />
    </div>
  );
});
