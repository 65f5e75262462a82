// Undo and redo of the graph (nodes and edges only).
import { useCallback, useEffect, useRef } from 'react';
import { type GraphState } from '../graph/records';
import { UndoHistory } from '../graph/undo';
import { type WorkspaceBase } from './shared';
import type { GraphStateApi } from './useGraphState';

export type UndoDeps = Pick<WorkspaceBase & GraphStateApi, 'nodes' | 'edges' | 'nodesRef' | 'edgesRef' | 'setNodes' | 'setEdges'>;

export function useUndo(ws: UndoDeps) {
  const { nodes, edges, nodesRef, edgesRef, setNodes, setEdges } = ws;
  const undoRef = useRef(new UndoHistory());
  // Entries keep only what differs from the graph on screen.
  useEffect(() => undoRef.current.follow({ nodes, edges }), [nodes, edges]);
  const pushUndoSnapshot = useCallback(() => {
    undoRef.current.push({ nodes: nodesRef.current, edges: edgesRef.current });
  }, [edgesRef, nodesRef]);
  const restore = useCallback(
    (state: GraphState | null) => {
      if (!state) return;
      setNodes(state.nodes);
      setEdges(state.edges);
    },
    [setNodes, setEdges],
  );
  const undo = useCallback(() => restore(undoRef.current.undoFrom({ nodes: nodesRef.current, edges: edgesRef.current })), [edgesRef, nodesRef, restore]);
  const redo = useCallback(() => restore(undoRef.current.redoFrom({ nodes: nodesRef.current, edges: edgesRef.current })), [edgesRef, nodesRef, restore]);

  return { undoRef, pushUndoSnapshot, restore, undo, redo };
}

export type UndoApi = ReturnType<typeof useUndo>;
