// The workspace API object: one value of stable identity that node kinds, generation
// views, the agent and the storyboard use instead of canvas internals. Every function
// acts on the latest state through the workspace's own paths.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { Rect } from '../../core/geometry';
import type { CanvasEdgeRecord, CanvasNodeRecord, CanvasViewport, GraphState } from '../../core/records';
import type { PopupOptions, WorkspaceApi, WorkspaceEvent } from '../../core/workspaceApi';

export interface WorkspaceApiSources {
  currentProjectIdRef: { current: string };
  nodesRef: { current: readonly CanvasNodeRecord[] };
  edgesRef: { current: readonly CanvasEdgeRecord[] };
  selectedIdsRef: { current: readonly string[] };
  panRef: { current: { x: number; y: number } };
  scaleRef: { current: number };
  currentViewport: () => CanvasViewport;
  commitGraphInsertSafely: WorkspaceApi['commitInsert'];
  pushUndoSnapshot: () => void;
  setNodes: (nodes: readonly CanvasNodeRecord[]) => void;
  updateEdges: (updater: (prev: readonly CanvasEdgeRecord[]) => readonly CanvasEdgeRecord[]) => void;
  select: (ids: readonly string[]) => void;
  centerOn: (node: CanvasNodeRecord) => void;
  showToast: (text: string) => void;
  runAction: (id: string) => boolean;
  /** Rendered values the events report. */
  nodes: readonly CanvasNodeRecord[];
  edges: readonly CanvasEdgeRecord[];
  selectedIds: readonly string[];
  currentProjectId: string;
}

interface OpenPopup {
  id: number;
  anchor: Rect;
  content: ReactNode | ((close: () => void) => ReactNode);
  options: PopupOptions;
}

export function useWorkspaceApiObject(sources: WorkspaceApiSources): { api: WorkspaceApi; popups: ReactNode } {
  const src = useRef(sources);
  src.current = sources;
  const listeners = useRef(new Set<(event: WorkspaceEvent) => void>());
  const [open, setOpen] = useState<OpenPopup[]>([]);
  const popupSeq = useRef(0);

  const api = useMemo<WorkspaceApi>(() => {
    return {
      getProjectId: () => src.current.currentProjectIdRef.current,
      getNodes: () => src.current.nodesRef.current,
      getEdges: () => src.current.edgesRef.current,
      getSelection: () => src.current.selectedIdsRef.current,
      getView: () => ({ pan: src.current.panRef.current, scale: src.current.scaleRef.current, viewport: src.current.currentViewport() }),
      commitInsert: (label, build, options) => src.current.commitGraphInsertSafely(label, build, options),
      commitChange: (_label, change) => {
        const s = src.current;
        const graph: GraphState = { nodes: s.nodesRef.current, edges: s.edgesRef.current };
        const next = change(graph);
        if (!next || ((!next.nodes || next.nodes === graph.nodes) && (!next.edges || next.edges === graph.edges))) return false;
        s.pushUndoSnapshot();
        if (next.nodes && next.nodes !== graph.nodes) s.setNodes(next.nodes);
        if (next.edges && next.edges !== graph.edges) {
          const edges = next.edges;
          s.updateEdges(() => edges);
        }
        return true;
      },
      select: (ids) => src.current.select(ids),
      focusNode: (nodeId) => {
        const node = src.current.nodesRef.current.find((n) => n.id === nodeId);
        if (!node) return;
        src.current.centerOn(node);
        src.current.select([nodeId]);
      },
      openPopup: (anchor, content, options = {}) => {
        popupSeq.current += 1;
        const id = popupSeq.current;
        setOpen((list) => [...list, { id, anchor, content, options }]);
        return () => setOpen((list) => list.filter((p) => p.id !== id));
      },
      toast: (text) => src.current.showToast(text),
      runAction: (id) => src.current.runAction(id),
      subscribe: (listener) => {
        listeners.current.add(listener);
        return () => listeners.current.delete(listener);
      },
    };
  }, []);

  // Events after the change rendered.
  const { nodes, edges, selectedIds, currentProjectId } = sources;
  useEffect(() => {
    if (listeners.current.size) listeners.current.forEach((l) => l({ type: 'graph', nodes, edges }));
  }, [nodes, edges]);
  useEffect(() => {
    if (listeners.current.size) listeners.current.forEach((l) => l({ type: 'selection', selectedIds }));
  }, [selectedIds]);
  useEffect(() => {
    if (listeners.current.size) listeners.current.forEach((l) => l({ type: 'project', projectId: currentProjectId }));
  }, [currentProjectId]);

  const popups =
    open.length && typeof document !== 'undefined'
      ? createPortal(
          open.map((p) => {
            const close = () => setOpen((list) => list.filter((q) => q.id !== p.id));
            const side = p.options.side ?? 'right';
            const gap = 8;
            const left = side === 'right' ? p.anchor.x + p.anchor.width + gap : side === 'left' ? p.anchor.x - (p.options.width ?? 0) - gap : p.anchor.x;
            const top = side === 'bottom' ? p.anchor.y + p.anchor.height + gap : side === 'top' ? p.anchor.y - (p.options.height ?? 0) - gap : p.anchor.y;
            return (
              <div
                key={p.id}
                data-testid={p.options.testId ?? 'workspace-popup'}
                className="fixed"
                style={{ left: Math.max(8, left), top: Math.max(8, top), width: p.options.width, height: p.options.height, zIndex: 97 }}
              >
                {typeof p.content === 'function' ? p.content(close) : p.content}
              </div>
            );
          }),
          document.body,
        )
      : null;
  return { api, popups };
}
