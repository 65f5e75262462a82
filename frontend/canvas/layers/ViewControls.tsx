// Zoom toolbar and minimap.
import { memo, useEffect, useMemo, useRef } from 'react';
import type { CanvasNodeRecord, SizeOf } from '../graph/records';
import type { Point } from '../view/viewport';

export { ZoomToolbar } from './ZoomToolbar';

export const minimapWidth = 180;
export const minimapHeight = 120;
const minimapMargin = 60;

export interface MinimapLayout {
  minX: number;
  minY: number;
  k: number;
  offsetX: number;
  offsetY: number;
}

interface Bounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

/** World box of the nodes (infinite and empty without nodes). */
function nodeBounds(nodes: readonly CanvasNodeRecord[], w: SizeOf, h: SizeOf): Bounds {
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (const n of nodes) {
    minX = Math.min(minX, n.x - w(n) / 2);
    maxX = Math.max(maxX, n.x + w(n) / 2);
    minY = Math.min(minY, n.y - h(n) / 2);
    maxY = Math.max(maxY, n.y + h(n) / 2);
  }
  return { minX, minY, maxX, maxY };
}

/** World box of the nodes and the view, with its margin, fitted into the minimap. */
export function minimapLayout(
  nodes: readonly CanvasNodeRecord[],
  view: { left: number; top: number; right: number; bottom: number },
  w: SizeOf,
  h: SizeOf,
): MinimapLayout {
  return layoutOf(nodeBounds(nodes, w, h), view);
}

function layoutOf(b: Bounds, view: { left: number; top: number; right: number; bottom: number }): MinimapLayout {
  let minX = Math.min(view.left, b.minX), minY = Math.min(view.top, b.minY), maxX = Math.max(view.right, b.maxX), maxY = Math.max(view.bottom, b.maxY);
  minX -= minimapMargin;
  minY -= minimapMargin;
  maxX += minimapMargin;
  maxY += minimapMargin;
  const k = Math.min(minimapWidth / (maxX - minX), minimapHeight / (maxY - minY));
  return { minX, minY, k, offsetX: (minimapWidth - (maxX - minX) * k) / 2, offsetY: (minimapHeight - (maxY - minY) * k) / 2 };
}

/** Drawn on a canvas element, so a redraw touches no node view. */
export const Minimap = memo(function Minimap(props: {
  nodes: readonly CanvasNodeRecord[];
  pan: Point;
  scale: number;
  canvasWidth: number;
  canvasHeight: number;
  isLight: boolean;
  getNodeWidth: SizeOf;
  getNodeHeight: SizeOf;
  onNavigate: (worldX: number, worldY: number) => void;
}) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const layoutRef = useRef<MinimapLayout | null>(null);
  const { nodes, pan, scale, canvasWidth, canvasHeight, isLight, getNodeWidth: w, getNodeHeight: h } = props;
  const bounds = useMemo(() => nodeBounds(nodes, w, h), [nodes, w, h]);
  // The node rectangles as last drawn, and what they were drawn for: a pan that keeps
  // the layout copies them instead of drawing every node again.
  const layerRef = useRef<{ canvas: HTMLCanvasElement; nodes: readonly CanvasNodeRecord[]; w: SizeOf; h: SizeOf; key: string } | null>(null);
  useEffect(() => {
    const el = ref.current;
    const ctx = el?.getContext('2d');
    if (!el || !ctx) return;
    const view = { left: -pan.x / scale, top: -pan.y / scale, right: (canvasWidth - pan.x) / scale, bottom: (canvasHeight - pan.y) / scale };
    const L = layoutOf(bounds, view);
    layoutRef.current = L;
    const X = (x: number) => L.offsetX + (x - L.minX) * L.k;
    const Y = (y: number) => L.offsetY + (y - L.minY) * L.k;
    const key = `${L.minX},${L.minY},${L.k},${L.offsetX},${L.offsetY},${isLight}`;
    let layer = layerRef.current;
    if (!layer || layer.nodes !== nodes || layer.w !== w || layer.h !== h || layer.key !== key) {
      const canvas = layer?.canvas ?? document.createElement('canvas');
      canvas.width = minimapWidth;
      canvas.height = minimapHeight;
      const lctx = canvas.getContext('2d');
      if (lctx) {
        lctx.fillStyle = isLight ? 'rgba(0,0,0,0.35)' : 'rgba(255,255,255,0.35)';
        for (const n of nodes) {
          const rw = Math.max(4, w(n) * L.k);
          const rh = Math.max(4, h(n) * L.k);
          lctx.fillRect(X(n.x) - rw / 2, Y(n.y) - rh / 2, rw, rh);
        }
      }
      layer = lctx ? { canvas, nodes, w, h, key } : null;
      layerRef.current = layer;
    }
    ctx.clearRect(0, 0, minimapWidth, minimapHeight);
    if (layer) ctx.drawImage(layer.canvas, 0, 0);
    ctx.strokeStyle = '#d6a93d';
    ctx.lineWidth = 1;
    ctx.strokeRect(X(view.left), Y(view.top), Math.max(4, (view.right - view.left) * L.k), Math.max(4, (view.bottom - view.top) * L.k));
  }, [nodes, bounds, pan, scale, canvasWidth, canvasHeight, isLight, w, h]);

  const navigate = (clientX: number, clientY: number) => {
    const el = ref.current;
    const L = layoutRef.current;
    if (!el || !L) return;
    const r = el.getBoundingClientRect();
    props.onNavigate(L.minX + (clientX - r.left - L.offsetX) / L.k, L.minY + (clientY - r.top - L.offsetY) / L.k);
  };
  return (
    <canvas
      ref={ref}
      data-testid="canvas-minimap"
      width={minimapWidth}
      height={minimapHeight}
      className={`absolute bottom-16 left-4 rounded-lg border ${isLight ? 'border-black/10 bg-white/90' : 'border-white/10 bg-black/70'}`}
      style={{ zIndex: 50, width: minimapWidth, height: minimapHeight }}
      onMouseDown={(e) => {
        e.stopPropagation();
        navigate(e.clientX, e.clientY);
        const move = (m: MouseEvent) => navigate(m.clientX, m.clientY);
        const up = () => {
          document.removeEventListener('mousemove', move);
          document.removeEventListener('mouseup', up);
        };
        document.addEventListener('mousemove', move);
        document.addEventListener('mouseup', up);
      }}
    />
  );
});
