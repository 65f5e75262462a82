// Graph commits: the one guarded insert, deleting the selection, and the consistency rules that prune state referring to gone nodes and edges.
import { projectStillLoading } from '../../store/projectFileActions';
import { useCallback, useEffect, useRef } from 'react';
import { logError, logInfo, logWarn } from '../../shell/appLog';
import { listChange } from '../graph/listChanges';
import { type CanvasEdgeRecord, type CanvasNodeRecord, type GraphInsertion } from '../graph/records';
import { filterSet, type WorkspaceServices } from './shared';
import { useRecord } from '../../core/recordStore';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { PersistenceApi } from './usePersistence';
import type { DerivedViewsApi } from './useDerivedViews';

interface GraphCommitsInputs {
  workspace: WorkspaceStore;
  services: WorkspaceServices;
  persistence: Pick<PersistenceApi, 'save' | 'updateEdges'>;
  nodesById: DerivedViewsApi['nodesById'];
}

export function useGraphCommits({ workspace, services, persistence, nodesById }: GraphCommitsInputs) {
  const { showToast, runGuarded, storeRef } = services;
  const { save, updateEdges } = persistence;
  const { nodes, edges } = useRecord(workspace.graph.record);
  const { selectedIds, boxSelectedEdgeIds } = useRecord(workspace.selection.record);
  const { showColorPicker } = useRecord(workspace.interaction.record);
  const { nodesRef, edgesRef, setNodes, setEdges } = workspace.graph;
  const { currentProjectIdRef } = workspace.view;
  const { pushUndoSnapshot, clearCanvasInteraction } = workspace;
  const { setSelectedIds, selectedIdsRef, setBoxSelectedEdgeIds, setFrameNodeIds } = workspace.selection;
  const { setEditingGroupId, setShowColorPicker, connectionDragRef, setDanglingConnection, setBatchConnect, setBatchConnectTargetId, setConnectionDrag, setTemplateSaveDraftRef } = workspace.interaction;
  const commitGraphInsertSafely = useCallback(
    async (
      label: string,
      build: () => GraphInsertion | null | undefined | Promise<GraphInsertion | null | undefined>,
      options: { errorMessage?: string; onError?: (e: unknown) => void; suppressToast?: boolean } = {},
    ): Promise<GraphInsertion | undefined> => {
      // Until the store has read the project, hydration would replace whatever is added now.
      if (!storeRef.current.isHydrated) {
        showToast(projectStillLoading);
        return undefined;
      }
      let failure: unknown = null;
      const result = await runGuarded(
        label,
        async () => {
          // A build that answers at once commits within the event that asked (the node shows
          // in the frame that closes the menu, not in a later one).
          const built = build();
          const insertion = built instanceof Promise ? await built : built;
          if (!insertion || !insertion.nodes?.length) throw new Error(`${label} produced no nodes`);
          const ids = insertion.selectedIds ?? insertion.nodes.map((n) => n.id);
          pushUndoSnapshot();
          setNodes((prev) => [...prev, ...insertion.nodes]);
          if (insertion.edges?.length) {
            const added = insertion.edges;
            updateEdges((prev) => [...prev, ...added]);
          }
          clearCanvasInteraction(ids);
          logInfo('node-create', `${label} succeeded`, {
            action: label,
            projectId: currentProjectIdRef.current,
            nodeIds: insertion.nodes.map((n) => n.id),
            nodeTypes: insertion.nodes.map((n) => n.type),
            edgeCount: insertion.edges?.length ?? 0,
            saveMode: storeRef.current.saveMode,
          });
          return insertion;
        },
        {
          suppressToast: true,
          onError: (error) => {
            failure = error;
          },
        },
      );
      if (result) return result;
      logError('node-create', `${label} failed`, {
        action: label,
        projectId: currentProjectIdRef.current,
        selectedCount: selectedIdsRef.current.length,
        saveMode: storeRef.current.saveMode,
        error: failure instanceof Error ? failure.message : String(failure),
      });
      options.onError?.(failure);
      if (!options.suppressToast) showToast(options.errorMessage || '创建节点失败');
      return undefined;
    },
    [storeRef, runGuarded, currentProjectIdRef, selectedIdsRef, showToast, pushUndoSnapshot, setNodes, clearCanvasInteraction, updateEdges],
  );

  const deleteSelection = useCallback(async (): Promise<boolean | undefined> => {
    const nodeIds = new Set(selectedIdsRef.current.filter((id) => nodesById.has(id)));
    const edgeIds = new Set(boxSelectedEdgeIds);
    if (!nodeIds.size && !edgeIds.size) return false;
    // Anything that throws on the way is logged and leaves the deletion as far as it got.
    const outcome = await runGuarded(
      'delete selection',
      async (): Promise<boolean | undefined> => {
        pushUndoSnapshot();
        const nextNodes = nodesRef.current.filter((n) => !nodeIds.has(n.id));
        const nextEdges = edgesRef.current.filter((e) => !edgeIds.has(e.id) && !nodeIds.has(e.source) && !nodeIds.has(e.target));
        setNodes(nextNodes);
        setEdges(nextEdges);
        clearCanvasInteraction();
        const projectId = currentProjectIdRef.current;
        const details = { action: 'delete selection', projectId, deletedNodeIds: [...nodeIds], deletedEdgeIds: [...edgeIds], saveMode: storeRef.current.saveMode };
        const saved = await save.saveDeletion(nextNodes, nextEdges);
        if (saved) logInfo('node-delete', 'Delete selection succeeded', details);
        return saved;
      },
      { suppressToast: true },
    );
    return outcome ?? undefined;
  }, [selectedIdsRef, boxSelectedEdgeIds, runGuarded, nodesById, pushUndoSnapshot, nodesRef, edgesRef, setNodes, setEdges, clearCanvasInteraction, currentProjectIdRef, storeRef, save]);

  // ---- Consistency rules ----
  // The lists last found without a dangling edge: the same edges with nodes that only
  // gained or replaced records (an add, a move) need no pass over the edges.
  const prunedRef = useRef<{ nodes: readonly CanvasNodeRecord[]; edges: readonly CanvasEdgeRecord[] } | null>(null);
  useEffect(() => {
    const current = edgesRef.current;
    const last = prunedRef.current;
    prunedRef.current = null;
    if (!nodes.length) {
      if (current.length) updateEdges(() => []);
      return;
    }
    if (last && last.edges === current && listChange(last.nodes, nodes, Infinity)) {
      prunedRef.current = { nodes, edges: current };
      return;
    }
    const kept = current.filter((e) => nodesById.has(e.source) && nodesById.has(e.target));
    if (kept.length !== current.length) {
      updateEdges(() => kept);
      logWarn('node-delete', 'Pruned dangling edges after node removal', { removedEdgeCount: current.length - kept.length });
    } else prunedRef.current = { nodes, edges: current };
  }, [edgesRef, nodes, nodesById, updateEdges]);
  useEffect(() => {
    const has = (id: string) => nodesById.has(id);
    setSelectedIds((prev) => (prev.every(has) ? prev : prev.filter(has)));
    setFrameNodeIds((prev) => (prev.every(has) ? prev : prev.filter(has)));
    setDanglingConnection((d) => (d && (!has(d.source) || (d.sourceIds && !d.sourceIds.every(has))) ? null : d));
    setBatchConnect((b) => (b && !b.sourceIds.every(has) ? null : b));
    if (connectionDragRef.current && !has(connectionDragRef.current.source)) setConnectionDrag(null);
    setBatchConnectTargetId((id) => (id && !has(id) ? null : id));
    setEditingGroupId((g) => (g && !nodes.some((n) => n.groupId === g) ? null : g));
    setTemplateSaveDraftRef.current((d) => {
      if (!d || d.nodeIds.every(has)) return d;
      const nodeIds = d.nodeIds.filter(has);
      return nodeIds.length ? { ...d, nodeIds } : null;
    });
    pruneNotesRef.current(has);
  }, [connectionDragRef, nodes, nodesById, setBatchConnect, setBatchConnectTargetId, setConnectionDrag, setDanglingConnection, setEditingGroupId, setFrameNodeIds, setSelectedIds, setTemplateSaveDraftRef]);
  const pruneNotesRef = useRef<(exists: (id: string) => boolean) => void>(() => undefined);
  useEffect(() => {
    if (!showColorPicker) return;
    const first = nodesById.get(selectedIds[0] ?? '');
    const g = first?.groupId;
    if (!g || !selectedIds.every((id) => nodesById.get(id)?.groupId === g)) setShowColorPicker(false);
  }, [showColorPicker, selectedIds, nodesById, setShowColorPicker]);
  useEffect(() => {
    const ids = new Set(edges.map((e) => e.id));
    setBoxSelectedEdgeIds((prev) => filterSet(prev, (id) => ids.has(id)));
  }, [edges, setBoxSelectedEdgeIds]);

  return { commitGraphInsertSafely, deleteSelection, pruneNotesRef };
}

export type GraphCommitsApi = ReturnType<typeof useGraphCommits>;
