// The minimap: every node as a small rectangle, the view as a dashed rectangle when
// some node lies outside it, and press-and-drag navigation.
import { memo, useEffect, useRef, type RefObject } from 'react';
import type { CanvasNodeRecord } from '../graph/records';
import type { Point } from '../view/viewport';
import { pageRectOf } from '../view/zoomedRect';

export const minimapMargin = 60;

export interface MinimapSizes {
  nodeWidth: number;
  nodeHeight: number;
  audioHeight: number;
}

export interface MinimapGeometry {
  /** The visible world box. */
  view: { left: number; top: number; right: number; bottom: number };
  minX: number;
  minY: number;
  k: number;
  offsetX: number;
  offsetY: number;
  showViewRect: boolean;
}

export function minimapNodeSize(n: CanvasNodeRecord, s: MinimapSizes): { width: number; height: number } {
  return {
    width: n.width ? n.width : s.nodeWidth,
    height: n.height ? n.height : n.type === 'audio' ? s.audioHeight : s.nodeHeight,
  };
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
  const L = -pan.x / scale;
  const T = -pan.y / scale;
  const view = { left: L, top: T, right: L + canvas.width / scale, bottom: T + canvas.height / scale };
  let minX = view.left, minY = view.top, maxX = view.right, maxY = view.bottom;
  let showViewRect = false;
  for (const n of nodes) {
    const { width, height } = minimapNodeSize(n, sizes);
    const l = n.x - width / 2, r = n.x + width / 2, t = n.y - height / 2, b = n.y + height / 2;
    if (l < minX) minX = l;
    if (r > maxX) maxX = r;
    if (t < minY) minY = t;
    if (b > maxY) maxY = b;
    if (l < view.left || r > view.right || t < view.top || b > view.bottom) showViewRect = true;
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

export interface MinimapProps extends MinimapSizes {
  nodes: readonly CanvasNodeRecord[];
  pan: Point;
  scale: number;
  canvasRef: RefObject<HTMLElement | null>;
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

/** Drawn on a canvas element, so a redraw touches no node view. */
export const Minimap = memo(function Minimap(p: MinimapProps) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const dragging = useRef(false);
  const sizes: MinimapSizes = { nodeWidth: p.nodeWidth, nodeHeight: p.nodeHeight, audioHeight: p.audioHeight };
  const canvas = canvasSizeOf(p.canvasRef);
  const map = { width: p.mapWidth, height: p.mapHeight };
  const g = minimapGeometry(p.nodes, p.pan, p.scale, canvas, map, sizes);
  const latest = useRef({ g, canvas, map, scale: p.scale, onNavigate: p.onNavigate });
  latest.current = { g, canvas, map, scale: p.scale, onNavigate: p.onNavigate };

  useEffect(() => {
    const ctx = ref.current?.getContext('2d');
    if (!ctx) return;
    const light = p.isLight;
    ctx.clearRect(0, 0, p.mapWidth, p.mapHeight);
    ctx.fillStyle = light ? '#f4f4f5' : '#18181b';
    ctx.fillRect(0, 0, p.mapWidth, p.mapHeight);
    if (!p.nodes.length) return;
    const X = (x: number) => g.offsetX + (x - g.minX) * g.k;
    const Y = (y: number) => g.offsetY + (y - g.minY) * g.k;
    ctx.fillStyle = light ? '#d4d4d8' : '#3f3f46';
    ctx.strokeStyle = light ? '#a1a1aa' : '#52525b';
    ctx.lineWidth = 0.8;
    for (const n of p.nodes) {
      const { width, height } = minimapNodeSize(n, sizes);
      roundedRect(ctx, X(n.x - width / 2), Y(n.y - height / 2), Math.max(width * g.k, 4), Math.max(height * g.k, 4), 2);
      ctx.fill();
      ctx.stroke();
    }
    if (g.showViewRect) {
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
