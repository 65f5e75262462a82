// Culling: the node views, edges and group frames drawn for the view the culling follows.
// It reads that view from its own store, so a pan renders only the world's lists, and only
// when the culled area changes.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { BoxIndex } from '../graph/boxIndex';
import { keepsGeometry } from '../graph/listChanges';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../graph/records';
import type { Rect, SpatialIndex } from '../graph/spatialIndex';
import type { EdgeGeometry } from '../layers/EdgeLayer';
import type { GroupInfo } from '../chrome/GroupLayer';
import type { ValueStore } from '../view/valueStore';
import { admitNodes, cullMarginPx, keepMarginPx, keptNodes, mountsPerFrame } from './shared';
import type { CullView } from './useViewState';

export interface CullingDeps {
  cullStore: ValueStore<CullView>;
  canvasSize: { width: number; height: number };
  nodesById: ReadonlyMap<string, CanvasNodeRecord>;
  spatial: SpatialIndex;
  selectedIds: readonly string[];
  groups: readonly GroupInfo[];
  groupIndex: BoxIndex<GroupInfo>;
  editingGroupId: string | null;
  edges: readonly CanvasEdgeRecord[];
  edgeIndex: BoxIndex<EdgeGeometry | null>;
  edgesAtNode: ReadonlyMap<string, readonly number[]>;
}

export interface Culled {
  /** The node views of the culled area; `useAdmittedNodes` spreads their mounts over frames. */
  culledNodes: readonly CanvasNodeRecord[];
  cullBox: Rect;
  /** The scale the culled area was read at. */
  scale: number;
  /** What it was culled from (read again by `useAdmittedNodes`). */
  from: CullingDeps;
  visibleEdges: readonly CanvasEdgeRecord[];
  visibleGroups: readonly GroupInfo[];
  /** The scale the node views are drawn at (a zoom burst's once it has settled). */
  settledScale: number;
}

/**
 * The culled area as canvas pixels beyond the view by the cull margin, quantised to half
 * the margin so that small pans keep the same area, with the scales it is read at.
 */
function cullKey(v: CullView, width: number, height: number): string {
  const q = cullMarginPx / 2;
  const left = Math.floor((-v.pan.x - cullMarginPx) / q) * q;
  const top = Math.floor((-v.pan.y - cullMarginPx) / q) * q;
  const right = Math.ceil((-v.pan.x + width + cullMarginPx) / q) * q;
  const bottom = Math.ceil((-v.pan.y + height + cullMarginPx) / q) * q;
  return `${left},${top},${right},${bottom},${v.scale},${v.settledScale}`;
}

export function useCulling(d: CullingDeps): Culled {
  const { cullStore, canvasSize, nodesById, spatial, selectedIds, groups, groupIndex, editingGroupId, edges, edgeIndex, edgesAtNode } = d;
  const { width, height } = canvasSize;
  // A change of the culled area renders this part after the frame that moved the view (a
  // plain update, not one that must finish before that frame is drawn).
  const readKey = useCallback(() => cullKey(cullStore.get(), width, height), [cullStore, width, height]);
  const key = readKey();
  const renderedKeyRef = useRef(key);
  const [, rerender] = useState(0);
  useLayoutEffect(() => {
    renderedKeyRef.current = key;
  });
  useEffect(() => {
    const changed = () => {
      if (readKey() !== renderedKeyRef.current) rerender((n) => n + 1);
    };
    changed();
    return cullStore.subscribe(changed);
  }, [cullStore, readKey]);
  const [scale, settledScale] = useMemo(() => key.split(',').slice(4).map(Number), [key]);
  const settledBoxRef = useRef<Rect | null>(null);
  const cullBox = useMemo(() => {
    const [left, top, right, bottom] = key.split(',').map(Number);
    let box = { left: left / scale, top: top / scale, right: right / scale, bottom: bottom / scale };
    // Within a zoom burst nothing that was drawn is dropped: zooming in and back out mounts
    // and draws no view again; the set is culled afresh once the burst has settled.
    const kept = settledBoxRef.current;
    if (scale !== settledScale && kept) {
      box = { left: Math.min(box.left, kept.left), top: Math.min(box.top, kept.top), right: Math.max(box.right, kept.right), bottom: Math.max(box.bottom, kept.bottom) };
    } else settledBoxRef.current = box;
    return box;
  }, [key, scale, settledScale]);
  // A change that moves nothing (a key typed, a status) keeps the culled set: its list takes
  // the new records and its ids (what the edges are culled by) keep their identity. Nodes
  // appended in no group (an add) join the nodes in the area without a query of it.
  const culledRef = useRef<{ spatial: SpatialIndex; box: Rect; selected: readonly string[]; inView: readonly CanvasNodeRecord[]; list: readonly CanvasNodeRecord[]; ids: object } | null>(null);
  const { list: culledNodes, ids: culledIds } = useMemo(() => {
    const last = culledRef.current;
    const kept = !!last && last.box === cullBox && spatial.sizesLike(last.spatial) && keepsGeometry(last.spatial.nodes, spatial.nodes);
    if (kept && last.selected === selectedIds && spatial.nodes.length === last.spatial.nodes.length) {
      const list = last.list.map((n) => nodesById.get(n.id) ?? n);
      culledRef.current = { ...last, spatial, inView: last.inView.map((n) => nodesById.get(n.id) ?? n), list };
      return culledRef.current;
    }
    let inView: CanvasNodeRecord[];
    if (kept) {
      inView = last.inView.map((n) => nodesById.get(n.id) ?? n);
      const all = spatial.nodes;
      for (let i = last.spatial.nodes.length; i < all.length; i += 1) if (spatial.touches(all[i], cullBox)) inView.push(all[i]);
    } else inView = spatial.query(cullBox);
    const selected = selectedIds.filter((id) => nodesById.has(id));
    const have = new Set(inView.map((n) => n.id));
    const extra = selected.filter((id) => !have.has(id)).map((id) => nodesById.get(id) as CanvasNodeRecord);
    const list = extra.length ? [...inView, ...extra].sort((a, b) => spatial.position(a.id) - spatial.position(b.id)) : inView;
    const same = last && last.list.length === list.length && list.every((n, i) => n.id === last.list[i].id);
    culledRef.current = { spatial, box: cullBox, selected: selectedIds, inView, list, ids: same && last ? last.ids : {} };
    return culledRef.current;
  }, [spatial, cullBox, selectedIds, nodesById]);
  // Frames outside the culled area are not drawn (the one being renamed always is).
  const visibleGroups = useMemo(() => {
    const at = groupIndex.query(cullBox);
    const editing = editingGroupId ? groups.findIndex((g) => g.id === editingGroupId) : -1;
    if (editing >= 0 && !at.includes(editing)) at.push(editing);
    return at.length === groups.length ? groups : at.sort((a, b) => a - b).map((i) => groups[i]);
  }, [groups, groupIndex, cullBox, editingGroupId]);
  // The edges at a culled node, and those whose path crosses the culled area while both
  // their ends are off it; in edge-list order.
  const visibleEdges = useMemo(() => {
    const at = new Set(edgeIndex.query(cullBox));
    for (const n of culledNodes) for (const i of edgesAtNode.get(n.id) ?? []) at.add(i);
    return [...at].sort((a, b) => a - b).map((i) => edges[i]);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the culled ids stand for the culled nodes
  }, [edges, edgeIndex, edgesAtNode, culledIds, cullBox]);
  return { culledNodes, cullBox, scale, from: d, visibleEdges, visibleGroups, settledScale };
}

export interface AdmissionDeps {
  culled: Culled;
  nodes: readonly CanvasNodeRecord[];
}

/** The node views drawn of the culled ones. Its frame-by-frame mounts render only its caller. */
export function useAdmittedNodes(d: AdmissionDeps): readonly CanvasNodeRecord[] {
  const { culled, nodes } = d;
  const { culledNodes, cullBox, scale } = culled;
  const { cullStore, nodesById, spatial, selectedIds } = culled.from;
  const { width, height } = culled.from.canvasSize;
  // A move of the view mounts the views it brings in a few a frame, those on screen and
  // nearest the centre first, so the frame that crosses a cull step stays short and the
  // view keeps moving; the rest follow in the next frames. A change of the graph or of the
  // scale (a settled zoom) draws every culled view at once, and a selected view is always
  // drawn. Views that leave the culled area stay mounted within the kept margin (at the
  // same scale), so panning back and forth mounts nothing again.
  const drawnRef = useRef<{ nodes: readonly CanvasNodeRecord[]; scale: number; ids: ReadonlySet<string> } | null>(null);
  const [admitTick, setAdmitTick] = useState(0);
  const waitingRef = useRef(0);
  const visibleNodes = useMemo(() => {
    const last = drawnRef.current;
    const keep = new Set(selectedIds);
    const { pan } = cullStore.get();
    const view = { left: -pan.x / scale, top: -pan.y / scale, right: (width - pan.x) / scale, bottom: (height - pan.y) / scale };
    const atOnce = !last || last.nodes !== nodes || last.scale !== scale;
    const admitted = atOnce ? { nodes: culledNodes, waiting: 0 } : admitNodes(culledNodes, last.ids, keep, view, mountsPerFrame);
    let list = admitted.nodes;
    const waiting = admitted.waiting;
    if (last && last.scale === scale) {
      const m = keepMarginPx / scale;
      const area = { left: cullBox.left - m, top: cullBox.top - m, right: cullBox.right + m, bottom: cullBox.bottom + m };
      const kept = keptNodes(last.ids, new Set(culledNodes.map((n) => n.id)), nodesById, (n) => spatial.touches(n, area));
      if (kept.length) list = [...list, ...kept].sort((a, b) => spatial.position(a.id) - spatial.position(b.id));
    }
    waitingRef.current = waiting;
    drawnRef.current = { nodes, scale, ids: new Set(list.map((n) => n.id)) };
    return list;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- recomputed when the culled set, graph, selection or admit tick change; the view it reads comes with the culled set
  }, [culledNodes, nodes, selectedIds, admitTick]);
  useEffect(() => {
    if (!waitingRef.current) return undefined;
    const frame = requestAnimationFrame(() => setAdmitTick((n) => n + 1));
    return () => cancelAnimationFrame(frame);
  }, [visibleNodes]);
  return visibleNodes;
}
