// Selection rules: clicks, marquee hits for nodes and edges.
import type { CanvasEdgeRecord, CanvasNodeRecord, SizeOf } from '../graph/records';
import type { Point } from '../view/viewport';
import { edgeControlOffset } from './edges';

interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export function boxFromPoints(x1: number, y1: number, x2: number, y2: number): Box {
  return { left: Math.min(x1, x2), right: Math.max(x1, x2), top: Math.min(y1, y2), bottom: Math.max(y1, y2) };
}

function nodeHitByBox(n: CanvasNodeRecord, box: Box, pan: Point, scale: number, w: SizeOf, h: SizeOf): boolean {
  const cx = pan.x + n.x * scale;
  const cy = pan.y + n.y * scale;
  const hw = (w(n) * scale) / 2;
  const hh = (h(n) * scale) / 2;
  return !(box.right < cx - hw || box.left > cx + hw || box.bottom < cy - hh || box.top > cy + hh);
}

export function nodesInBox(a: {
  nodes: readonly CanvasNodeRecord[];
  box: Box;
  pan: Point;
  scale: number;
  getNodeWidth: SizeOf;
  getNodeHeight: SizeOf;
}): string[] {
  return a.nodes.filter((n) => nodeHitByBox(n, a.box, a.pan, a.scale, a.getNodeWidth, a.getNodeHeight)).map((n) => n.id);
}

function handlePoint(n: CanvasNodeRecord, side: string, w: SizeOf): Point {
  return { x: side === 'left' ? n.x - w(n) / 2 : n.x + w(n) / 2, y: n.y };
}

function edgeHitByBox(
  edge: CanvasEdgeRecord,
  source: CanvasNodeRecord,
  target: CanvasNodeRecord,
  box: Box,
  pan: Point,
  scale: number,
  w: SizeOf,
): boolean {
  const s = handlePoint(source, edge.sourceHandle as string, w);
  const t = handlePoint(target, edge.targetHandle, w);
  const x1 = pan.x + s.x * scale;
  const y1 = pan.y + s.y * scale;
  const x2 = pan.x + t.x * scale;
  const y2 = pan.y + t.y * scale;
  const c = edgeControlOffset(x1, x2);
  const c1x = (edge.sourceHandle as string) === 'left' ? x1 - c : x1 + c;
  const c2x = (edge.targetHandle as string) === 'left' ? x2 - c : x2 + c;
  for (let k = 0; k <= 20; k += 1) {
    const tt = k / 20;
    const u = 1 - tt;
    const px = u * u * u * x1 + 3 * u * u * tt * c1x + 3 * u * tt * tt * c2x + tt * tt * tt * x2;
    const py = u * u * u * y1 + 3 * u * u * tt * y1 + 3 * u * tt * tt * y2 + tt * tt * tt * y2;
    if (px >= box.left && px <= box.right && py >= box.top && py <= box.bottom) return true;
  }
  return false;
}

export function edgesInBox(a: {
  edges: readonly CanvasEdgeRecord[];
  nodes: readonly CanvasNodeRecord[] | ReadonlyMap<string, CanvasNodeRecord>;
  box: Box;
  pan: Point;
  scale: number;
  getNodeWidth: SizeOf;
}): Set<string> {
  const byId = a.nodes instanceof Map ? a.nodes : new Map((a.nodes as CanvasNodeRecord[]).map((n) => [n.id, n]));
  const hits = new Set<string>();
  for (const e of a.edges) {
    if (!e.id) continue;
    const s = byId.get(e.source);
    const t = byId.get(e.target);
    if (!s || !t) continue;
    if (edgeHitByBox(e, s, t, a.box, a.pan, a.scale, a.getNodeWidth)) hits.add(e.id);
  }
  return hits;
}

export function selectionAfterClick(selectedIds: readonly string[], nodeId: string, toggle: boolean): string[] {
  if (toggle) {
    return selectedIds.includes(nodeId) ? selectedIds.filter((id) => id !== nodeId) : [...selectedIds, nodeId];
  }
  if ((selectedIds.length >= 2 && selectedIds.includes(nodeId)) || (selectedIds.length === 1 && selectedIds[0] === nodeId)) {
    return selectedIds as string[];
  }
  return [nodeId];
}

export function isMultiDragTarget(selectedIds: readonly string[], nodeId: string | null | undefined): boolean {
  return !!nodeId && selectedIds.length >= 2 && selectedIds.includes(nodeId);
}

/** Position of the double-click add-node menu, in canvas pixels. */
export function addNodeMenuPosition(x: number, y: number, canvasWidth: number, canvasHeight: number): Point {
  let mx = x;
  let my = y;
  if (mx + 324 > canvasWidth) mx = canvasWidth - 324 - 8;
  if (my + 280 > canvasHeight) my = canvasHeight - 280 - 8;
  return { x: Math.max(8, mx), y: Math.max(8, my) };
}
