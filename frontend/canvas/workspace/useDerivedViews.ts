// Derived views of the graph: the id index, the spatial index, culling of nodes, edges and group frames.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { type CanvasEdgeRecord, type CanvasNodeRecord } from '../graph/records';
import { SpatialIndex } from '../graph/spatialIndex';
import { EdgeGeometryCache, groupEdgeBounds } from '../layers/EdgeLayer';
import { collectGroups, type GroupInfo } from '../layers/GroupLayer';
import { unionRect } from '../layers/Overlays';
import { admitNodes, cullMarginPx, mountsPerFrame, type WorkspaceBase } from './shared';
import type { GraphStateApi } from './useGraphState';
import type { ViewStateApi } from './useViewState';
import type { InteractionStateApi } from './useInteractionState';

type Box = { left: number; top: number; right: number; bottom: number };

export type DerivedViewsDeps = Pick<WorkspaceBase & GraphStateApi & ViewStateApi & InteractionStateApi, 'getNodeWidth' | 'getNodeHeight' | 'nodes' | 'edges' | 'pan' | 'scale' | 'settledScale' | 'canvasSize' | 'selectedIds' | 'editingGroupId'>;

export function useDerivedViews(ws: DerivedViewsDeps) {
  const { getNodeWidth, getNodeHeight, nodes, edges, pan, scale, settledScale, canvasSize, selectedIds, editingGroupId } = ws;
  const nodesById = useMemo(() => new Map(nodes.map((n) => [n.id, n])), [nodes]);
  // Patched from the previous index when a few records changed (a drag frame).
  const spatialRef = useRef<SpatialIndex | null>(null);
  const spatial = useMemo(
    () => (spatialRef.current = SpatialIndex.derive(spatialRef.current, nodes, getNodeWidth, getNodeHeight)),
    [nodes, getNodeWidth, getNodeHeight],
  );
  const settledBoxRef = useRef<Box | null>(null);
  const lastBoxRef = useRef<Box | null>(null);
  const cullBox = useMemo(() => {
    // Quantised so that small pans keep the same visible set.
    const q = cullMarginPx / 2;
    const left = Math.floor((-pan.x - cullMarginPx) / q) * q;
    const top = Math.floor((-pan.y - cullMarginPx) / q) * q;
    const right = Math.ceil((-pan.x + canvasSize.width + cullMarginPx) / q) * q;
    const bottom = Math.ceil((-pan.y + canvasSize.height + cullMarginPx) / q) * q;
    let box = { left: left / scale, top: top / scale, right: right / scale, bottom: bottom / scale };
    // Within a zoom burst nothing that was drawn is dropped: zooming in and back out mounts
    // and draws no view again; the set is culled afresh once the burst has settled.
    const kept = settledBoxRef.current;
    if (scale !== settledScale && kept) {
      box = { left: Math.min(box.left, kept.left), top: Math.min(box.top, kept.top), right: Math.max(box.right, kept.right), bottom: Math.max(box.bottom, kept.bottom) };
    } else settledBoxRef.current = box;
    const last = lastBoxRef.current;
    if (last && last.left === box.left && last.top === box.top && last.right === box.right && last.bottom === box.bottom) return last;
    return (lastBoxRef.current = box);
  }, [pan, scale, settledScale, canvasSize]);
  const culledNodes = useMemo(() => {
    const inView = spatial.query(cullBox);
    const selected = selectedIds.filter((id) => nodesById.has(id));
    if (!selected.length) return inView;
    const have = new Set(inView.map((n) => n.id));
    const extra = selected.filter((id) => !have.has(id)).map((id) => nodesById.get(id) as CanvasNodeRecord);
    if (!extra.length) return inView;
    const order = new Map(nodes.map((n, i) => [n.id, i]));
    return [...inView, ...extra].sort((a, b) => (order.get(a.id) as number) - (order.get(b.id) as number));
  }, [spatial, cullBox, selectedIds, nodesById, nodes]);
  // A move of the view mounts the views it brings in a few a frame, those on screen and
  // nearest the centre first, so the frame that crosses a cull step stays short and the
  // view keeps moving; the rest follow in the next frames. A change of the graph or of the
  // scale (a settled zoom) draws every culled view at once, and a selected view is always drawn.
  const drawnRef = useRef<{ nodes: readonly CanvasNodeRecord[]; scale: number; ids: ReadonlySet<string> } | null>(null);
  const [admitTick, setAdmitTick] = useState(0);
  const waitingRef = useRef(0);
  const visibleNodes = useMemo(() => {
    const last = drawnRef.current;
    const keep = new Set(selectedIds);
    const view = { left: -pan.x / scale, top: -pan.y / scale, right: (canvasSize.width - pan.x) / scale, bottom: (canvasSize.height - pan.y) / scale };
    const atOnce = !last || last.nodes !== nodes || last.scale !== scale;
    const { nodes: list, waiting } = atOnce ? { nodes: culledNodes, waiting: 0 } : admitNodes(culledNodes, last.ids, keep, view, mountsPerFrame);
    waitingRef.current = waiting;
    drawnRef.current = { nodes, scale, ids: new Set(list.map((n) => n.id)) };
    return list;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [culledNodes, nodes, selectedIds, admitTick]);
  useEffect(() => {
    if (!waitingRef.current) return undefined;
    const frame = requestAnimationFrame(() => setAdmitTick((n) => n + 1));
    return () => cancelAnimationFrame(frame);
  }, [visibleNodes]);
  const groupsRef = useRef<GroupInfo[]>([]);
  const groups = useMemo(() => (groupsRef.current = collectGroups(nodes, groupsRef.current)), [nodes]);
  // Frames outside the culled area are not drawn (the one being renamed always is).
  const visibleGroups = useMemo(() => {
    const inView = groups.filter((g) => {
      const r = unionRect(g.nodes, getNodeWidth, getNodeHeight, 48);
      return !(r.right < cullBox.left || r.left > cullBox.right || r.bottom < cullBox.top || r.top > cullBox.bottom) || g.id === editingGroupId;
    });
    return inView.length === groups.length ? groups : inView;
  }, [groups, cullBox, editingGroupId, getNodeWidth, getNodeHeight]);
  const groupBoundsRef = useRef<ReturnType<typeof groupEdgeBounds> | undefined>(undefined);
  const edgeGroupBounds = useMemo(
    () => (groupBoundsRef.current = groupEdgeBounds(nodes, getNodeWidth, getNodeHeight, groupBoundsRef.current)),
    [nodes, getNodeWidth, getNodeHeight],
  );
  const visibleIds = useMemo(() => new Set(culledNodes.map((n) => n.id)), [culledNodes]);
  const selectedSet = useMemo(() => new Set(selectedIds), [selectedIds]);
  // Paths and boxes of the edges, kept per edge until an end node or its group box changes,
  // so a cull step compares boxes and a render draws kept paths.
  const edgeCacheRef = useRef<EdgeGeometryCache | null>(null);
  const edgeCache = (edgeCacheRef.current ??= new EdgeGeometryCache());
  const edgeGeometries = useMemo(
    () =>
      edges.map((e) => {
        const s = nodesById.get(e.source);
        const t = nodesById.get(e.target);
        return s && t ? edgeCache.get(e, s, t, edgeGroupBounds, getNodeWidth) : null;
      }),
    [edges, nodesById, edgeGroupBounds, getNodeWidth, edgeCache],
  );
  // An edge whose ends are both off-screen is still drawn while its path crosses the view.
  const visibleEdges = useMemo(
    () =>
      edges.filter((e, i) => {
        if (visibleIds.has(e.source) || visibleIds.has(e.target)) return true;
        const b = edgeGeometries[i];
        return !!b && !(b.right < cullBox.left || b.left > cullBox.right || b.bottom < cullBox.top || b.top > cullBox.bottom);
      }),
    [edges, edgeGeometries, visibleIds, cullBox],
  );
  const edgePathOf = useCallback(
    (e: CanvasEdgeRecord, s: CanvasNodeRecord, t: CanvasNodeRecord, bounds: ReturnType<typeof groupEdgeBounds>) => edgeCache.get(e, s, t, bounds, getNodeWidth).d,
    [edgeCache, getNodeWidth],
  );

  return { nodesById, spatialRef, spatial, cullBox, visibleNodes, groupsRef, groups, visibleGroups, edgeGroupBounds, visibleIds, selectedSet, visibleEdges, edgePathOf };
}

export type DerivedViewsApi = ReturnType<typeof useDerivedViews>;
