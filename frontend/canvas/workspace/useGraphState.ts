// Graph state: nodes, edges and the history list with the mirrors that always hold the latest value.
import { useCallback, useRef, useState } from 'react';
import { readScopedItem } from '../../store/storageKeys';
import { type CanvasEdgeRecord, type CanvasNodeRecord, type CanvasViewport, type HistoryItem } from '../graph/records';
import { type WorkspaceBase } from './shared';

export type GraphStateDeps = Pick<WorkspaceBase, 'currentProjectId'>;

export function useGraphState(ws: GraphStateDeps) {
  const { currentProjectId } = ws;
  const [nodes, setNodesState] = useState<readonly CanvasNodeRecord[]>([]);
  const [edges, setEdgesState] = useState<readonly CanvasEdgeRecord[]>([]);
  const [historyItems, setHistoryItems] = useState<readonly HistoryItem[]>(() => {
    try {
      const list = JSON.parse(readScopedItem('history_items') ?? '[]');
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  });
  const nodesRef = useRef(nodes);
  const edgesRef = useRef(edges);
  const historyItemsRef = useRef(historyItems);
  const selectionBaselineRef = useRef<unknown>(null);
  const viewportRef = useRef<CanvasViewport>({ zoom: 1, centerX: 0, centerY: 0 });
  const currentProjectIdRef = useRef(currentProjectId);
  const loadedProjectIdRef = useRef<string>('');
  const viewportProjectIdRef = useRef<string>('');
  const [pendingViewport, setPendingViewport] = useState<{ viewport: CanvasViewport; seq: number } | null>(null);
  // A render follows the mirrors only when it brings a new state. A render of another,
  // more urgent update (a press) may still show the lists before an update not yet
  // rendered (a node added after an await); writing those back would lose the update.
  const renderedRef = useRef({ nodes, edges, historyItems });
  const rendered = renderedRef.current;
  if (rendered.nodes !== nodes) nodesRef.current = nodes;
  if (rendered.edges !== edges) edgesRef.current = edges;
  if (rendered.historyItems !== historyItems) historyItemsRef.current = historyItems;
  renderedRef.current = { nodes, edges, historyItems };
  currentProjectIdRef.current = currentProjectId;

  const setNodes = useCallback((update: readonly CanvasNodeRecord[] | ((prev: readonly CanvasNodeRecord[]) => readonly CanvasNodeRecord[])) => {
    const next = typeof update === 'function' ? update(nodesRef.current) : update;
    if (next === nodesRef.current) return;
    nodesRef.current = next;
    setNodesState(next);
  }, []);
  const setEdges = useCallback((next: readonly CanvasEdgeRecord[]) => {
    if (next === edgesRef.current) return;
    edgesRef.current = next;
    setEdgesState(next);
  }, []);

  return { nodes, setNodesState, edges, setEdgesState, historyItems, setHistoryItems, nodesRef, edgesRef, historyItemsRef, selectionBaselineRef, viewportRef, currentProjectIdRef, loadedProjectIdRef, viewportProjectIdRef, pendingViewport, setPendingViewport, setNodes, setEdges };
}

export type GraphStateApi = ReturnType<typeof useGraphState>;
