// Graph state: nodes, edges and the history list with the mirrors that always hold the latest value.
import { useCallback, useEffect, useRef, useState } from 'react';
import { readScopedItem } from '../../shell/storageKeys';
import { type CanvasEdgeRecord, type CanvasNodeRecord, type CanvasViewport, type HistoryItem } from '../graph/records';
import { type WorkspaceBase } from './shared';

const typingPauseMs = 300;
const typingLongestHoldMs = 1000;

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
  // The node and edge mirrors are written by the setters (and by callers that set them
  // ahead of a setter), never from a render: the render of a more urgent update (a press)
  // may still show lists older than an update not rendered yet (a node added after an
  // await), and writing those back would lose that update.
  const handedNodesRef = useRef(nodes);
  const handedEdgesRef = useRef(edges);
  historyItemsRef.current = historyItems;
  currentProjectIdRef.current = currentProjectId;

  // A typed prompt is in the mirror at once but reaches the views once the typing pauses:
  // a keystroke draws only its editor. Any other node update hands it over with its own.
  const held = useRef({ timer: 0 as ReturnType<typeof setTimeout> | 0, since: 0 });
  const releaseHeld = useCallback(() => {
    if (held.current.timer) clearTimeout(held.current.timer);
    held.current = { timer: 0, since: 0 };
  }, []);
  const flushNodes = useCallback(() => {
    if (!held.current.timer) return;
    releaseHeld();
    setNodesState(handedNodesRef.current);
  }, [releaseHeld]);
  const setNodes = useCallback((update: readonly CanvasNodeRecord[] | ((prev: readonly CanvasNodeRecord[]) => readonly CanvasNodeRecord[])) => {
    const next = typeof update === 'function' ? update(nodesRef.current) : update;
    nodesRef.current = next;
    if (next === handedNodesRef.current) return;
    handedNodesRef.current = next;
    releaseHeld();
    setNodesState(next);
  }, [releaseHeld]);
  const setNodesSoon = useCallback((update: (prev: readonly CanvasNodeRecord[]) => readonly CanvasNodeRecord[]) => {
    const next = update(nodesRef.current);
    nodesRef.current = next;
    if (next === handedNodesRef.current) return;
    handedNodesRef.current = next;
    const now = Date.now();
    const since = held.current.since || now;
    if (held.current.timer) clearTimeout(held.current.timer);
    if (now - since >= typingLongestHoldMs) {
      flushNodes();
      setNodesState(next);
      return;
    }
    held.current = { timer: setTimeout(flushNodes, typingPauseMs), since };
  }, [flushNodes]);
  useEffect(() => releaseHeld, [releaseHeld]);
  const setEdges = useCallback((next: readonly CanvasEdgeRecord[]) => {
    edgesRef.current = next;
    if (next === handedEdgesRef.current) return;
    handedEdgesRef.current = next;
    setEdgesState(next);
  }, []);

  return { nodes, edges, historyItems, setHistoryItems, nodesRef, edgesRef, historyItemsRef, selectionBaselineRef, viewportRef, currentProjectIdRef, loadedProjectIdRef, viewportProjectIdRef, pendingViewport, setPendingViewport, setNodes, setNodesSoon, flushNodes, setEdges };
}

export type GraphStateApi = ReturnType<typeof useGraphState>;
