// Derived views of the graph: the id index, the spatial index, the group frames and the
// edge geometry with the indexes that culling asks (culling itself: useCulling).
import { useCallback, useMemo, useRef, useState } from 'react';
import { type CanvasEdgeRecord, type CanvasNodeRecord } from '../graph/records';
import { BoxIndex } from '../graph/boxIndex';
import { keepsGeometry, listChange } from '../graph/listChanges';
import { SpatialIndex } from '../graph/spatialIndex';
import { EdgeGeometryCache, groupEdgeBounds, type EdgeGeometry } from '../layers/EdgeLayer';
import { collectGroups, type GroupInfo } from '../chrome/GroupLayer';
import { unionRect } from '../layers/Overlays';
import { type Sizers } from './shared';
import { useRecord } from '../../core/recordStore';
import type { WorkspaceStore } from './store/WorkspaceStore';

const geometryBox = (g: EdgeGeometry | null) => g;

interface DerivedViewsInputs {
  workspace: WorkspaceStore;
  sizers: Sizers;
}

export function useDerivedViews({ workspace, sizers }: DerivedViewsInputs) {
  const { getNodeWidth, getNodeHeight } = sizers;
  const { nodes, edges } = useRecord(workspace.graph.record);
  const { selectedIds } = useRecord(workspace.selection.record);
  // Filled by a loop: no pair array per node on each change of the graph.
  const nodesById = useMemo(() => {
    const byId = new Map<string, CanvasNodeRecord>();
    for (const n of nodes) byId.set(n.id, n);
    return byId;
  }, [nodes]);
  // Patched from the previous index when a few records changed (a drag frame).
  const spatialRef = useRef<SpatialIndex | null>(null);
  const spatial = useMemo(
    () => (spatialRef.current = SpatialIndex.derive(spatialRef.current, nodes, getNodeWidth, getNodeHeight)),
    [nodes, getNodeWidth, getNodeHeight],
  );
  const groupsRef = useRef<GroupInfo[]>([]);
  // Records added or replaced in no group, before or after (a node added, a key typed into
  // one outside a group), keep the groups.
  const groupedRef = useRef<readonly CanvasNodeRecord[] | null>(null);
  const groups = useMemo(() => {
    const before = groupedRef.current;
    groupedRef.current = nodes;
    const change = before ? listChange(before, nodes) : null;
    if (change && before && change.replaced.every((i) => !before[i].groupId && !nodes[i].groupId) && nodes.slice(before.length).every((n) => !n.groupId)) return groupsRef.current;
    return (groupsRef.current = collectGroups(nodes, groupsRef.current));
  }, [nodes]);
  // Group frames by their box (grown as drawn), for culling; patched like the spatial index.
  const groupBoxOf = useCallback((g: GroupInfo) => unionRect(g.nodes, getNodeWidth, getNodeHeight, 48), [getNodeWidth, getNodeHeight]);
  const groupIndexRef = useRef<BoxIndex<GroupInfo> | null>(null);
  const groupIndex = useMemo(() => (groupIndexRef.current = BoxIndex.derive(groupIndexRef.current, groups, groupBoxOf)), [groups, groupBoxOf]);
  // A change of a few records that moves, resizes or regroups none of them (a key typed
  // into a text node), or a few new nodes in no group and on no edge, keeps the group
  // bounds and the edge geometry.
  const groupBoundsRef = useRef<{ nodes: readonly CanvasNodeRecord[]; w: unknown; h: unknown; bounds: ReturnType<typeof groupEdgeBounds> } | null>(null);
  const edgeGroupBounds = useMemo(() => {
    const last = groupBoundsRef.current;
    if (last && last.w === getNodeWidth && last.h === getNodeHeight && keepsGeometry(last.nodes, nodes)) {
      groupBoundsRef.current = { ...last, nodes };
      return last.bounds;
    }
    const bounds = groupEdgeBounds(nodes, getNodeWidth, getNodeHeight, last?.bounds);
    groupBoundsRef.current = { nodes, w: getNodeWidth, h: getNodeHeight, bounds };
    return bounds;
  }, [nodes, getNodeWidth, getNodeHeight]);
  const selectedSet = useMemo(() => new Set(selectedIds), [selectedIds]);
  // Paths and boxes of the edges, kept per edge until an end node or its group box changes,
  // so a cull step looks boxes up and a render draws kept paths.
  const [edgeCache] = useState(() => new EdgeGeometryCache());
  const geometriesRef = useRef<{ nodes: readonly CanvasNodeRecord[]; edges: readonly CanvasEdgeRecord[]; bounds: unknown; w: unknown; list: (EdgeGeometry | null)[] } | null>(null);
  const edgeGeometries = useMemo(() => {
    const last = geometriesRef.current;
    if (last && last.edges === edges && last.bounds === edgeGroupBounds && last.w === getNodeWidth && keepsGeometry(last.nodes, nodes, edges)) {
      geometriesRef.current = { ...last, nodes };
      return last.list;
    }
    const list = edges.map((e) => {
      const s = nodesById.get(e.source);
      const t = nodesById.get(e.target);
      return s && t ? edgeCache.get(e, s, t, edgeGroupBounds, getNodeWidth) : null;
    });
    geometriesRef.current = { nodes, edges, bounds: edgeGroupBounds, w: getNodeWidth, list };
    return list;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- nodes come through nodesById
  }, [edges, nodesById, edgeGroupBounds, getNodeWidth, edgeCache]);
  const edgeIndexRef = useRef<BoxIndex<EdgeGeometry | null> | null>(null);
  const edgeIndex = useMemo(() => (edgeIndexRef.current = BoxIndex.derive(edgeIndexRef.current, edgeGeometries, geometryBox)), [edgeGeometries]);
  // Positions in the edge list of the edges at each node.
  const edgesAtNode = useMemo(() => {
    const at = new Map<string, number[]>();
    const add = (id: string, i: number) => {
      const list = at.get(id);
      if (list) list.push(i);
      else at.set(id, [i]);
    };
    edges.forEach((e, i) => {
      add(e.source, i);
      if (e.target !== e.source) add(e.target, i);
    });
    return at;
  }, [edges]);
  const edgePathOf = useCallback(
    (e: CanvasEdgeRecord, s: CanvasNodeRecord, t: CanvasNodeRecord, bounds: ReturnType<typeof groupEdgeBounds>) => edgeCache.get(e, s, t, bounds, getNodeWidth).d,
    [edgeCache, getNodeWidth],
  );

  return { nodesById, spatialRef, spatial, groupsRef, groups, groupIndex, edgeGroupBounds, selectedSet, edgeIndex, edgesAtNode, edgePathOf };
}

export type DerivedViewsApi = ReturnType<typeof useDerivedViews>;
