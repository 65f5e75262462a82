// Edges, the connection preview and the batch-connection preview.
import { Scissors } from 'lucide-react';
import { memo, useEffect, useRef, useState } from 'react';
import type { CanvasEdgeRecord, CanvasNodeRecord, SizeOf } from '../graph/records';
import { edgePath } from '../interaction/edges';
import type { Point } from '../view/viewport';

const edgeDeleteDelayMs = 1000;

export interface ConnectionDrag {
  source: string;
  sourceHandle: 'left' | 'right';
  startX: number;
  startY: number;
  endX: number;
  endY: number;
}

export interface BatchConnect {
  sourceIds: string[];
  endX: number;
  endY: number;
}

interface GroupBox {
  minX: number;
  maxX: number;
  centerY: number;
}

/** Each group's box for edge routing; a box whose values did not change keeps its record from `prev`. */
export function groupEdgeBounds(nodes: readonly CanvasNodeRecord[], w: SizeOf, h: SizeOf, prev?: ReadonlyMap<string, GroupBox>): Map<string, GroupBox> {
  const acc = new Map<string, { minX: number; maxX: number; minY: number; maxY: number }>();
  for (const n of nodes) {
    if (!n.groupId) continue;
    const b = acc.get(n.groupId) ?? { minX: Infinity, maxX: -Infinity, minY: Infinity, maxY: -Infinity };
    b.minX = Math.min(b.minX, n.x - w(n) / 2);
    b.maxX = Math.max(b.maxX, n.x + w(n) / 2);
    b.minY = Math.min(b.minY, n.y - h(n) / 2 - 30);
    b.maxY = Math.max(b.maxY, n.y + h(n) / 2);
    acc.set(n.groupId, b);
  }
  const out = new Map<string, GroupBox>();
  for (const [id, b] of acc) {
    const box = { minX: b.minX, maxX: b.maxX, centerY: (b.minY + b.maxY) / 2 };
    const old = prev?.get(id);
    out.set(id, old && old.minX === box.minX && old.maxX === box.maxX && old.centerY === box.centerY ? old : box);
  }
  return out;
}

/** Where an edge starts and ends, routed to group frames where it leaves or enters a group. */
function routedEdgeEnds(edge: CanvasEdgeRecord, s: CanvasNodeRecord, t: CanvasNodeRecord, groups: ReadonlyMap<string, GroupBox>, w: SizeOf) {
  let start: Point;
  let side1: string = edge.sourceHandle;
  const sg = s.groupId ? groups.get(s.groupId) : undefined;
  if (sg && t.groupId !== s.groupId) {
    start = { x: sg.maxX + 16, y: sg.centerY };
    side1 = 'right';
  } else start = { x: (edge.sourceHandle as string) === 'left' ? s.x - w(s) / 2 : s.x + w(s) / 2, y: s.y };
  let end: Point;
  let side2: string = edge.targetHandle;
  const tg = t.groupId ? groups.get(t.groupId) : undefined;
  if (tg && t.groupId !== s.groupId) {
    end = { x: tg.minX - 16, y: tg.centerY };
    side2 = 'left';
  } else end = { x: (edge.targetHandle as string) === 'left' ? t.x - w(t) / 2 : t.x + w(t) / 2, y: t.y };
  return edgePath(start.x, start.y, end.x, end.y, side1, side2);
}

/** The drawn path of an edge, routed to group frames where it leaves or enters a group. */
export function routedEdgePath(
  edge: CanvasEdgeRecord,
  s: CanvasNodeRecord,
  t: CanvasNodeRecord,
  groups: ReadonlyMap<string, GroupBox>,
  w: SizeOf,
): string {
  return routedEdgeEnds(edge, s, t, groups, w).d;
}

export interface EdgeGeometry {
  /** The drawn path. */
  d: string;
  /** A world box holding the whole drawn edge (the curve stays inside its control points). */
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function routedEdgeGeometry(edge: CanvasEdgeRecord, s: CanvasNodeRecord, t: CanvasNodeRecord, groups: ReadonlyMap<string, GroupBox>, w: SizeOf): EdgeGeometry {
  const p = routedEdgeEnds(edge, s, t, groups, w);
  return { d: p.d, left: Math.min(p.x1, p.x2, p.cp1x, p.cp2x), right: Math.max(p.x1, p.x2, p.cp1x, p.cp2x), top: Math.min(p.y1, p.y2), bottom: Math.max(p.y1, p.y2) };
}

/** A world box holding the whole drawn edge (the curve stays inside its control points). */
export function routedEdgeBounds(
  edge: CanvasEdgeRecord,
  s: CanvasNodeRecord,
  t: CanvasNodeRecord,
  groups: ReadonlyMap<string, GroupBox>,
  w: SizeOf,
): { left: number; top: number; right: number; bottom: number } {
  const { left, top, right, bottom } = routedEdgeGeometry(edge, s, t, groups, w);
  return { left, top, right, bottom };
}

/** Edge geometry kept per edge record while its end nodes, their group boxes and the sizer are the same. */
export class EdgeGeometryCache {
  private kept = new WeakMap<CanvasEdgeRecord, { s: CanvasNodeRecord; t: CanvasNodeRecord; sg?: GroupBox; tg?: GroupBox; w: SizeOf; g: EdgeGeometry }>();

  get(edge: CanvasEdgeRecord, s: CanvasNodeRecord, t: CanvasNodeRecord, groups: ReadonlyMap<string, GroupBox>, w: SizeOf): EdgeGeometry {
    const sg = s.groupId ? groups.get(s.groupId) : undefined;
    const tg = t.groupId ? groups.get(t.groupId) : undefined;
    const k = this.kept.get(edge);
    if (k && k.s === s && k.t === t && k.sg === sg && k.tg === tg && k.w === w) return k.g;
    const g = routedEdgeGeometry(edge, s, t, groups, w);
    this.kept.set(edge, { s, t, sg, tg, w, g });
    return g;
  }
}

interface CanvasEdgeProps {
  id: string;
  path: string;
  isActive: boolean;
  isBoxSelected: boolean;
  onDelete: (id: string, isBoxSelected: boolean) => void;
}

function CanvasEdgeView({ id, path, isActive, isBoxSelected, onDelete }: CanvasEdgeProps) {
  const [hovered, setHovered] = useState(false);
  const [deletePoint, setDeletePoint] = useState<Point | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastPoint = useRef<Point | null>(null);
  const groupRef = useRef<SVGGElement | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const toSvg = (e: React.MouseEvent): Point | null => {
    const svg = groupRef.current?.ownerSVGElement;
    const m = svg?.getScreenCTM();
    if (!svg || !m) return null;
    const p = svg.createSVGPoint();
    p.x = e.clientX;
    p.y = e.clientY;
    const q = p.matrixTransform(m.inverse());
    return { x: q.x, y: q.y };
  };
  const enter = (e: React.MouseEvent) => {
    if (timer.current) clearTimeout(timer.current);
    lastPoint.current = toSvg(e);
    setHovered(true);
    setDeletePoint(null);
    timer.current = setTimeout(() => setDeletePoint(lastPoint.current), edgeDeleteDelayMs);
  };
  const move = (e: React.MouseEvent) => {
    lastPoint.current = toSvg(e);
    if (deletePoint) setDeletePoint(lastPoint.current);
  };
  const leave = (e: React.MouseEvent) => {
    if (e.relatedTarget instanceof Node && groupRef.current?.contains(e.relatedTarget)) return;
    if (timer.current) clearTimeout(timer.current);
    setHovered(false);
    setDeletePoint(null);
    lastPoint.current = null;
  };
  const lit = isActive || isBoxSelected || hovered;
  return (
    <g ref={groupRef} data-testid="canvas-edge" data-edge-id={id}>
      <path
        d={path}
        fill="none"
        stroke="transparent"
        strokeWidth={20}
        style={{ pointerEvents: 'stroke', cursor: deletePoint ? 'crosshair' : 'pointer' }}
        onMouseEnter={enter}
        onMouseMove={move}
        onMouseLeave={leave}
        onClick={(e) => e.stopPropagation()}
        onMouseDown={(e) => e.stopPropagation()}
      />
      {/* Faded by its stroke's alpha, not by opacity: no layer of its own to blend per edge. */}
      <path d={path} fill="none" stroke="currentColor" strokeWidth={1.5} strokeOpacity={lit ? 0 : 0.42} pointerEvents="none" />
      {lit && (
        <>
          {/* CSS animations, not SVG <animate>: the page steps all of them in one style pass a
              frame, where each SVG animation element costs a pass of its own. */}
          <path className="mivo-edge-flow" d={path} fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="butt" strokeDasharray="8 7" opacity={0.78} pointerEvents="none" />
          <path className="mivo-edge-flow-slow" d={path} fill="none" stroke="currentColor" strokeWidth={1.4} strokeLinecap="round" strokeDasharray="22 180" opacity={0.38} pointerEvents="none" />
        </>
      )}
      {deletePoint && (
        <g
          data-testid="edge-delete-button"
          style={{ pointerEvents: 'all', cursor: 'pointer' }}
          onMouseLeave={leave}
          onMouseDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            onDelete(id, isBoxSelected);
          }}
        >
          <circle cx={deletePoint.x} cy={deletePoint.y} r={13} fill="#2a2a2a" stroke="currentColor" strokeWidth={1} />
          <foreignObject x={deletePoint.x - 8} y={deletePoint.y - 8} width={16} height={16} style={{ pointerEvents: 'none' }}>
            <div className="flex h-4 w-4 items-center justify-center text-white">
              <Scissors size={11} />
            </div>
          </foreignObject>
        </g>
      )}
    </g>
  );
}

export const CanvasEdge = memo(CanvasEdgeView);

export function ConnectionPreview({ edge }: { edge: ConnectionDrag | null }) {
  if (!edge) return null;
  const d = edgePath(edge.startX, edge.startY, edge.endX, edge.endY, edge.sourceHandle, edge.startX < edge.endX ? 'left' : 'right').d;
  return <path data-testid="connection-preview" d={d} fill="none" stroke="currentColor" strokeWidth={2} opacity={0.72} pointerEvents="none" />;
}

export function BatchConnectPreview(props: {
  batchConnect: BatchConnect | null;
  targetId: string | null;
  nodesById: ReadonlyMap<string, CanvasNodeRecord>;
  pan: Point;
  scale: number;
  getNodeWidth: SizeOf;
  getNodeHeight: SizeOf;
}) {
  const { batchConnect, targetId, nodesById, pan, scale, getNodeWidth: w, getNodeHeight: h } = props;
  if (!batchConnect) return null;
  const ex = (batchConnect.endX - pan.x) / scale;
  const ey = (batchConnect.endY - pan.y) / scale;
  const target = targetId ? nodesById.get(targetId) : undefined;
  return (
    <g data-testid="batch-connect-preview" pointerEvents="none">
      {batchConnect.sourceIds.map((id) => {
        const n = nodesById.get(id);
        if (!n) return null;
        const sx = n.x + w(n) / 2;
        const d = edgePath(sx, n.y, ex, ey, 'right', sx < ex ? 'left' : 'right').d;
        return <path key={id} className="animate-pulse" d={d} fill="none" stroke="currentColor" strokeWidth={2} strokeDasharray="6,6" opacity={0.6} />;
      })}
      {target && (
        <rect
          className="animate-pulse"
          x={target.x - w(target) / 2 - 4}
          y={target.y - h(target) / 2 - 4}
          width={w(target) + 8}
          height={h(target) + 8}
          rx={18}
          fill="none"
          stroke="currentColor"
          strokeWidth={2.5}
          strokeDasharray="8,4"
          opacity={0.8}
        />
      )}
    </g>
  );
}
