// Zoom toolbar and minimap.
import { memo, useEffect, useRef } from 'react';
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

/** World box of the nodes and the view, with its margin, fitted into the minimap. */
export function minimapLayout(
  nodes: readonly CanvasNodeRecord[],
  view: { left: number; top: number; right: number; bottom: number },
  w: SizeOf,
  h: SizeOf,
): MinimapLayout {
  let minX = view.left, minY = view.top, maxX = view.right, maxY = view.bottom;
  for (const n of nodes) {
    minX = Math.min(minX, n.x - w(n) / 2);
    maxX = Math.max(maxX, n.x + w(n) / 2);
    minY = Math.min(minY, n.y - h(n) / 2);
    maxY = Math.max(maxY, n.y + h(n) / 2);
  }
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
  useEffect(() => {
    const el = ref.current;
    const ctx = el?.getContext('2d');
    if (!el || !ctx) return;
    const view = { left: -pan.x / scale, top: -pan.y / scale, right: (canvasWidth - pan.x) / scale, bottom: (canvasHeight - pan.y) / scale };
    const L = minimapLayout(nodes, view, w, h);
    layoutRef.current = L;
    const X = (x: number) => L.offsetX + (x - L.minX) * L.k;
    const Y = (y: number) => L.offsetY + (y - L.minY) * L.k;
    ctx.clearRect(0, 0, minimapWidth, minimapHeight);
    ctx.fillStyle = isLight ? 'rgba(0,0,0,0.35)' : 'rgba(255,255,255,0.35)';
    for (const n of nodes) {
      const rw = Math.max(4, w(n) * L.k);
      const rh = Math.max(4, h(n) * L.k);
      ctx.fillRect(X(n.x) - rw / 2, Y(n.y) - rh / 2, rw, rh);
    }
    ctx.strokeStyle = '#d6a93d';
    ctx.lineWidth = 1;
    ctx.strokeRect(X(view.left), Y(view.top), Math.max(4, (view.right - view.left) * L.k), Math.max(4, (view.bottom - view.top) * L.k));
  }, [nodes, pan, scale, canvasWidth, canvasHeight, isLight, w, h]);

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
