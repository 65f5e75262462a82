// Hydration: takes the store's entry of the current project into the workspace when it changed elsewhere; this workspace's own saves are never loaded back.
import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import { writeScopedItem } from '../../shell/storageKeys';
import { sameGraph, sameValue } from '../graph/equality';
import { normalizeNodeNames } from '../graph/factories';
import { type CanvasEdgeRecord, type CanvasNodeRecord } from '../graph/records';
import { snapshotRevisionOf, type ProjectStoreValue } from '../../store/ProjectStore';
import { storedProjectView } from '../../store/projectViews';
import { type CanvasSnapshot, normalizeProjectSnapshot, type WorkspaceBase } from './shared';
import { useRecord } from '../../core/recordStore';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { ViewStateApi } from './useViewState';

interface ProjectHydrationInputs {
  workspace: WorkspaceStore;
  /** The project store as this render sees it. */
  project: Pick<ProjectStoreValue, 'currentProjectId' | 'projectData' | 'isHydrated'>;
  /** Tags this workspace's own saves. */
  writerIdRef: WorkspaceBase['writerIdRef'];
  modelPreferencesRef: WorkspaceBase['modelPreferencesRef'];
  applyViewport: ViewStateApi['applyViewport'];
}

export function useProjectHydration({ workspace, project, writerIdRef, modelPreferencesRef, applyViewport }: ProjectHydrationInputs) {
  const { currentProjectId, projectData, isHydrated } = project;
  const { nodes, edges, historyItems } = useRecord(workspace.graph.record);
  const { pendingViewport } = useRecord(workspace.view.record);
  const { setHistoryItems, nodesRef, edgesRef, historyItemsRef, setNodes, setEdges } = workspace.graph;
  const { storedRef, currentProjectIdRef, loadedProjectIdRef, viewportProjectIdRef, setPendingViewport } = workspace.view;
  const { undo } = workspace;
  const pendingSeq = useRef(0);
  /** The entry is a save of this workspace for the project it holds: the live graph is as new or newer. */
  const isOwnSave = useCallback(
    (entry: unknown) =>
      snapshotRevisionOf(entry)?.writer === writerIdRef.current &&
      loadedProjectIdRef.current === currentProjectIdRef.current &&
      viewportProjectIdRef.current === currentProjectIdRef.current,
    [writerIdRef, loadedProjectIdRef, currentProjectIdRef, viewportProjectIdRef],
  );
  useEffect(() => {
    if (!isHydrated) return;
    if (isOwnSave(projectData[currentProjectId])) return;
    loadedProjectIdRef.current = '';
    const stored = projectData[currentProjectId] ?? normalizeProjectSnapshot({});
    const normalized = normalizeProjectSnapshot(stored);
    const named = normalizeNodeNames(normalized.nodes);
    // A view changed after the last graph save is kept on its own.
    normalized.viewport = storedProjectView(currentProjectId) ?? normalized.viewport;
    if (viewportProjectIdRef.current !== currentProjectId) {
      // A project loaded from elsewhere never carries the previous project's undo steps.
      undo.clear();
      viewportProjectIdRef.current = currentProjectId;
      // The view changes with the nodes, in the commit that draws them (below).
      pendingSeq.current += 1;
      setPendingViewport({ viewport: normalized.viewport, seq: pendingSeq.current });
    }
    const equal = sameGraph({ nodes: named, edges: normalized.edges }, { nodes: nodesRef.current, edges: edgesRef.current });
    // What the store holds now (names it lacked are not: the graph shown is then to be saved);
    // the history list is settled below. A view this workspace wrote stays the one kept.
    const prior = storedRef.current;
    const lists = equal ? { nodes: nodesRef.current, edges: edgesRef.current } : { nodes: named, edges: normalized.edges };
    storedRef.current = {
      graph: named === normalized.nodes ? { ...lists, historyItems: historyItemsRef.current, modelPreferences: modelPreferencesRef.current } : null,
      loaded: true,
      viewport: prior?.viewSaved ? prior.viewport : normalized.viewport,
      viewSaved: !!prior?.viewSaved,
    };
    if (equal) {
      loadedProjectIdRef.current = currentProjectId;
      return;
    }
    setNodes(named);
    setEdges(normalized.edges);
    expectedLoadRef.current = { projectId: currentProjectId, nodes: named, edges: normalized.edges };
  }, [currentProjectId, projectData, isHydrated, setNodes, setEdges, isOwnSave, loadedProjectIdRef, viewportProjectIdRef, nodesRef, edgesRef, historyItemsRef, storedRef, modelPreferencesRef, undo, setPendingViewport]);

  // Confirmation: the graph set for a project has rendered. The render shows the mirrors
  // (the stored graph, or edits made on top of it since), so saves may start again.
  const expectedLoadRef = useRef<{ projectId: string; nodes: readonly CanvasNodeRecord[]; edges: readonly CanvasEdgeRecord[] } | null>(null);
  useEffect(() => {
    const expected = expectedLoadRef.current;
    if (!expected || expected.projectId !== currentProjectId) return;
    if (nodes === nodesRef.current && edges === edgesRef.current) {
      loadedProjectIdRef.current = currentProjectId;
      expectedLoadRef.current = null;
    }
  }, [nodes, edges, currentProjectId, nodesRef, edgesRef, loadedProjectIdRef]);

  // In the commit that shows the project's nodes: a frame later the nodes were already
  // drawn at the default view (and WebKit's next frame can be seconds away after a load).
  useLayoutEffect(() => {
    if (pendingViewport) applyViewport(pendingViewport.viewport);
  }, [pendingViewport, applyViewport]);

  // History list follows the project.
  const historyProjectRef = useRef(currentProjectId);
  // The stored list last seen: a save that carries an older list (an edge change saved
  // before a history entry was added) is no outside change and must not undo the entry.
  const storedHistorySeenRef = useRef<unknown>(undefined);
  useEffect(() => {
    if (!isHydrated) return;
    const entry = projectData[currentProjectId];
    const stored = (entry as unknown as CanvasSnapshot | undefined)?.historyItems;
    const seen = storedHistorySeenRef.current;
    storedHistorySeenRef.current = stored;
    if (historyProjectRef.current === currentProjectId && isOwnSave(entry)) return;
    if (historyProjectRef.current !== currentProjectId) {
      historyProjectRef.current = currentProjectId;
      const list = Array.isArray(stored) ? stored : [];
      historyItemsRef.current = list;
      setHistoryItems(list);
    } else if (Array.isArray(stored) && !sameValue(stored, historyItemsRef.current) && !sameValue(stored, seen)) {
      historyItemsRef.current = stored;
      setHistoryItems(stored);
    }
    // The load above holds the list shown when the stored one is the same; another is to be saved.
    const held = storedRef.current;
    const live = historyItemsRef.current;
    if (held?.loaded && held.graph) held.graph = { ...held.graph, historyItems: Array.isArray(stored) && !sameValue(stored, live) ? stored : live };
  }, [currentProjectId, projectData, isHydrated, isOwnSave, historyItemsRef, setHistoryItems, storedRef]);
  useEffect(() => {
    historyItemsRef.current = historyItems;
    writeScopedItem('history_items', JSON.stringify(historyItems));
  }, [historyItems, historyItemsRef]);

  return { pendingSeq, isOwnSave, expectedLoadRef, historyProjectRef, storedHistorySeenRef };
}

export type ProjectHydrationApi = ReturnType<typeof useProjectHydration>;
