// Derived views of the graph: the id index, the spatial index, culling and the group frames.
import { useMemo, useRef } from 'react';
import { type CanvasNodeRecord } from '../graph/records';
import { SpatialIndex } from '../graph/spatialIndex';
import { groupEdgeBounds } from '../layers/EdgeLayer';
import { collectGroups, type GroupInfo } from '../layers/GroupLayer';
import { unionRect } from '../layers/Overlays';
import { cullMarginPx, type WorkspaceBase } from './shared';
import type { GraphStateApi } from './useGraphState';
import type { ViewStateApi } from './useViewState';
import type { InteractionStateApi } from './useInteractionState';

type Box = { left: number; top: number; right: number; bottom: number };

export type DerivedViewsDeps = Pick<WorkspaceBase & GraphStateApi & ViewStateApi & InteractionStateApi, 'getNodeWidth' | 'getNodeHeight' | 'nodes' | 'pan' | 'scale' | 'settledScale' | 'canvasSize' | 'selectedIds' | 'editingGroupId'>;

export function useDerivedViews(ws: DerivedViewsDeps) {
  const { getNodeWidth, getNodeHeight, nodes, pan, scale, settledScale, canvasSize, selectedIds, editingGroupId } = ws;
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
  const visibleNodes = useMemo(() => {
    const inView = spatial.query(cullBox);
    const selected = selectedIds.filter((id) => nodesById.has(id));
    if (!selected.length) return inView;
    const have = new Set(inView.map((n) => n.id));
    const extra = selected.filter((id) => !have.has(id)).map((id) => nodesById.get(id) as CanvasNodeRecord);
    if (!extra.length) return inView;
    const order = new Map(nodes.map((n, i) => [n.id, i]));
    return [...inView, ...extra].sort((a, b) => (order.get(a.id) as number) - (order.get(b.id) as number));
  }, [spatial, cullBox, selectedIds, nodesById, nodes]);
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
  const edgeGroupBounds = useMemo(() => groupEdgeBounds(nodes, getNodeWidth, getNodeHeight), [nodes, getNodeWidth, getNodeHeight]);
  const visibleIds = useMemo(() => new Set(visibleNodes.map((n) => n.id)), [visibleNodes]);
  const selectedSet = useMemo(() => new Set(selectedIds), [selectedIds]);

  return { nodesById, spatialRef, spatial, cullBox, visibleNodes, groupsRef, groups, visibleGroups, edgeGroupBounds, visibleIds, selectedSet };
}

export type DerivedViewsApi = ReturnType<typeof useDerivedViews>;
