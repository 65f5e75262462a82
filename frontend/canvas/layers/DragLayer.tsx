// A selection drag in flight: the offset lives outside the workspace state, so a frame of
// the drag draws only what follows the moved nodes (their edges, their group frames, the
// selection frame, toolbar and guides); the graph takes the positions once, at the drop.
import { Fragment, useInsertionEffect, useLayoutEffect, useRef, useSyncExternalStore, type ReactNode, type RefObject } from 'react';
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

type Movable = Element & { moveBefore?: (node: Node, child: Node | null) => void };
/** Whether the engine moves an element and keeps its state (focus, media, animations). */
const movesKeepState = typeof Element !== 'undefined' && 'moveBefore' in Element.prototype;

function place(parent: Element, el: Element, before: Node | null) {
  if (movesKeepState && el.isConnected && parent.isConnected) {
    try {
      (parent as Movable).moveBefore?.(el, before);
      return;
    } catch {
      // a plain insert below
    }
  }
  parent.insertBefore(el, before);
}

/** Moves elements, keeping the scroll offsets inside them where the engine's move drops them. */
function moving(els: readonly Element[], move: () => void) {
  const kept: [Element, number, number][] = [];
  if (!movesKeepState) for (const r of els) for (const el of r.querySelectorAll('*')) if (el.scrollTop || el.scrollLeft) kept.push([el, el.scrollTop, el.scrollLeft]);
  move();
  for (const [el, top, left] of kept) {
    el.scrollTop = top;
    el.scrollLeft = left;
  }
}

function BeforeMutations({ run }: { run: () => void }) {
  useInsertionEffect(run);
  return null;
}

interface Lifted {
  layer: HTMLElement;
  /** The container's children when the views were lifted. */
  order: readonly Element[];
  /** Moved views left in place and shifted one by one (one holds the focus, which a move would drop). */
  stray: readonly HTMLElement[];
}

interface NodeViewsProps {
  /** The nodes a selection drag moves (none outside a drag). */
  moving: ReadonlyMap<string, unknown> | null;
  shift: DragShiftStore;
  /** Drawn elsewhere and shifted with the moved views (the edges that move rigidly); not a
   * layer of its own, as it lies under the still views. */
  follower: RefObject<HTMLElement | SVGSVGElement | null>;
  /** The node views, each one element with its node's `data-node-id`. */
  children: ReactNode;
}

/**
 * The node views' container. While a drag lasts, the moved views are lifted into one layer
 * that the offset translates, so a frame of the drag changes one transform and restyles or
 * repaints none of the views. They are put back in their places before React changes the
 * container's children (and lifted again after), and for good at the drop; they are not
 * mounted again.
 */
export function NodeViews({ moving: movingIds, shift, follower, children }: NodeViewsProps) {
  const containerRef = useRef<HTMLDivElement | null>(null);
  const liftedRef = useRef<Lifted | null>(null);
  const paint = () => {
    const lifted = liftedRef.current;
    const s = shift.get();
    const t = lifted && s ? `${s.dx}px ${s.dy}px` : '';
    if (lifted) for (const el of [lifted.layer, ...lifted.stray]) el.style.translate = t;
    if (follower.current) follower.current.style.translate = t;
  };
  const putBack = () => {
    const lifted = liftedRef.current;
    const container = containerRef.current;
    if (!lifted || !container) return;
    liftedRef.current = null;
    const { layer, order, stray } = lifted;
    moving([...layer.children], () => {
      let before: Element | null = null;
      for (let i = order.length - 1; i >= 0; i -= 1) {
        if (order[i].parentNode === layer) place(container, order[i], before);
        before = order[i];
      }
    });
    layer.remove();
    for (const el of stray) Object.assign(el.style, { translate: '', willChange: '' });
    if (follower.current) follower.current.style.translate = '';
  };
  const lift = () => {
    const container = containerRef.current;
    if (!container || !movingIds || liftedRef.current) return;
    const order = [...container.children];
    const focus = document.activeElement;
    const moved: Element[] = [];
    const stray: HTMLElement[] = [];
    for (const el of order) {
      if (!movingIds.has((el as HTMLElement).dataset.nodeId ?? '')) continue;
      if (movesKeepState || !focus || !el.contains(focus)) moved.push(el);
      else stray.push(el as HTMLElement);
    }
    const layer = document.createElement('div');
    // Above the other views, as the selected views are, and below the selection frame.
    Object.assign(layer.style, { position: 'absolute', left: '0px', top: '0px', zIndex: '40', willChange: 'translate' });
    container.appendChild(layer);
    moving(moved, () => {
      for (const el of moved) place(layer, el, null);
    });
    for (const el of stray) el.style.willChange = 'translate';
    liftedRef.current = { layer, order, stray };
    paint();
  };
  useLayoutEffect(lift);
  // The lit edges' flow holds still while the drag lasts (see workspace.css).
  useLayoutEffect(() => {
    const world = containerRef.current?.closest<HTMLElement>('[data-canvas-world]');
    if (!movingIds || !world) return undefined;
    world.dataset.dragging = '';
    return () => void delete world.dataset.dragging;
  }, [movingIds]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- paint reads the latest refs
  useLayoutEffect(() => shift.subscribe(paint), [shift]);
  return (
    <>
      <BeforeMutations run={putBack} />
      <div ref={containerRef} data-testid="canvas-node-container" style={{ pointerEvents: 'auto' }}>
        {children}
      </div>
    </>
  );
}
