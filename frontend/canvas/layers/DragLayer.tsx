// A selection drag in flight: the offset lives outside the workspace state, so a frame of
// the drag draws only what follows the moved nodes (their edges, their group frames, the
// selection frame, toolbar and guides); the graph takes the positions once, at the drop.
import { Fragment, useSyncExternalStore, type ReactNode } from 'react';
import type { CanvasEdgeRecord, CanvasNodeRecord, SizeOf } from '../graph/records';
import type { Guides } from '../interaction/snapping';
import { groupEdgeBounds } from './EdgeLayer';
import type { GroupInfo } from '../chrome/GroupLayer';
import { ValueStore } from '../view/valueStore';

export interface DragShift {
  dx: number;
  dy: number;
  guides: Guides;
}

export class DragShiftStore extends ValueStore<DragShift | null> {
  constructor() {
    super(null);
  }
}

/** Draws its children with the store's current value (for a drag's offset: none outside a drag). */
export function Live<T>({ store, children }: { store: ValueStore<T>; children: (value: T) => ReactNode }) {
  const value = useSyncExternalStore(store.subscribe, store.get);
  return <Fragment>{children(value)}</Fragment>;
}

/** What a drag of `moving` (records at the press) redraws per frame instead of the workspace. */
export interface DragPart {
  moving: ReadonlyMap<string, CanvasNodeRecord>;
  groups: readonly GroupInfo[];
  groupIds: ReadonlySet<string>;
  /** The edges that follow the drag and change their shape: drawn again each frame. */
  edges: readonly CanvasEdgeRecord[];
  /** The edges that only move with the drag (both ends move, and so do the group frames
   * they are routed to): drawn once and shifted. */
  rigidEdges: readonly CanvasEdgeRecord[];
  /** Ids of both kinds. */
  edgeIds: ReadonlySet<string>;
}

export function dragPart(
  moving: ReadonlyMap<string, CanvasNodeRecord> | null,
  edges: readonly CanvasEdgeRecord[],
  groups: readonly GroupInfo[],
  nodesById: ReadonlyMap<string, CanvasNodeRecord>,
  edgesAtNode?: ReadonlyMap<string, readonly number[]>,
): DragPart | null {
  if (!moving) return null;
  const liveGroups = groups.filter((g) => g.nodes.some((n) => moving.has(n.id)));
  const groupIds = new Set(liveGroups.map((g) => g.id));
  const wholeGroups = new Set(liveGroups.filter((g) => g.nodes.every((n) => moving.has(n.id))).map((g) => g.id));
  // An edge follows when an end moves or is routed to the frame of a group that changes.
  const follows = (id: string) => {
    if (moving.has(id)) return true;
    const g = nodesById.get(id)?.groupId;
    return !!g && groupIds.has(g);
  };
  let candidates: readonly CanvasEdgeRecord[] = edges;
  if (edgesAtNode) {
    const at = new Set<number>();
    const add = (id: string) => {
      for (const i of edgesAtNode.get(id) ?? []) at.add(i);
    };
    for (const id of moving.keys()) add(id);
    for (const g of liveGroups) for (const n of g.nodes) add(n.id);
    candidates = [...at].sort((a, b) => a - b).map((i) => edges[i]);
  }
  const liveEdges = candidates.filter((e) => follows(e.source) || follows(e.target));
  // An end routed to its group's frame moves rigidly only with the whole group.
  const endMoves = (id: string, other: string) => {
    if (!moving.has(id)) return false;
    const g = nodesById.get(id)?.groupId;
    return !g || g === nodesById.get(other)?.groupId || wholeGroups.has(g);
  };
  const rigid = (e: CanvasEdgeRecord) => endMoves(e.source, e.target) && endMoves(e.target, e.source);
  return {
    moving,
    groups: liveGroups,
    groupIds,
    edges: liveEdges.filter((e) => !rigid(e)),
    rigidEdges: liveEdges.filter(rigid),
    edgeIds: new Set(liveEdges.map((e) => e.id)),
  };
}

export interface ShiftedView {
  /** The record as drawn in this frame of the drag. */
  at: (n: CanvasNodeRecord) => CanvasNodeRecord;
  groups: readonly GroupInfo[];
  groupBounds: ReturnType<typeof groupEdgeBounds>;
}

export function shiftedView(
  part: DragPart,
  shift: DragShift,
  baseBounds: ReturnType<typeof groupEdgeBounds>,
  getNodeWidth: SizeOf,
  getNodeHeight: SizeOf,
): ShiftedView {
  const cache = new Map<string, CanvasNodeRecord>();
  const at = (n: CanvasNodeRecord) => {
    const start = part.moving.get(n.id);
    if (!start) return n;
    let moved = cache.get(n.id);
    if (!moved) cache.set(n.id, (moved = { ...n, x: start.x + shift.dx, y: start.y + shift.dy }));
    return moved;
  };
  const groups = part.groups.map((g) => ({ ...g, nodes: g.nodes.map(at) }));
  const groupBounds = new Map(baseBounds);
  for (const [id, b] of groupEdgeBounds(groups.flatMap((g) => g.nodes), getNodeWidth, getNodeHeight)) groupBounds.set(id, b);
  return { at, groups, groupBounds };
}
