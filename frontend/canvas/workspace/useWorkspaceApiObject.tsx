// The workspace API object: one value of stable identity that node kinds, generation
// views, the agent and the storyboard use instead of canvas internals. Every function
// acts on the latest state through the workspace's own paths.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { Rect } from '../../core/geometry';
import type { NodeAssetEntry, NodeCreditLedger } from '../../core/nodeApi';
import type { CanvasEdgeRecord, CanvasNodeRecord, CanvasViewport, GraphState, HistoryItem } from '../../core/records';
import type { PopupOptions, WorkspaceApi, WorkspaceAsset, WorkspaceEvent, WorkspaceModel } from '../../core/workspaceApi';
import { buildNodeInsertion, findFreeSpot } from '../graph/factories';
import { validateConnection } from '../interaction/edges';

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
  setNodes: (nodes: readonly CanvasNodeRecord[] | ((prev: readonly CanvasNodeRecord[]) => readonly CanvasNodeRecord[])) => void;
  updateEdges: (updater: (prev: readonly CanvasEdgeRecord[]) => readonly CanvasEdgeRecord[]) => void;
  getViewportCenterWorld: () => { x: number; y: number };
  constrainNodeToViewport: (x: number, y: number, width: number, height: number) => { x: number; y: number };
  openPromptBarZones: () => readonly { x: number; y: number; width: number; height: number }[];
  models: () => readonly WorkspaceModel[];
  globalApi: () => { endpoint: string; key: string };
  historyRef: { current: readonly HistoryItem[] };
  updateHistory: (update: (prev: readonly HistoryItem[]) => readonly HistoryItem[]) => void;
  assets: () => readonly WorkspaceAsset[];
  addAsset: (entry: NodeAssetEntry) => void;
  ledger: NodeCreditLedger;
  select: (ids: readonly string[]) => void;
  centerOn: (node: CanvasNodeRecord) => void;
  showToast: (text: string) => void;
  runAction: (id: string, input?: string) => boolean;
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

const popupGap = 8;
const windowMargin = 8;

/** Beside the anchor on the preferred side, on the other side when that one has no room,
 * and held inside the window when the popup's size is known. */
export function popupPosition(anchor: Rect, options: PopupOptions, view: { width: number; height: number }): { left: number; top: number } {
  const side = options.side ?? 'right';
  const w = options.width ?? 0;
  const h = options.height ?? 0;
  const right = anchor.x + anchor.width + popupGap;
  const leftOf = anchor.x - w - popupGap;
  const below = anchor.y + anchor.height + popupGap;
  const above = anchor.y - h - popupGap;
  let left = side === 'right' ? right : side === 'left' ? leftOf : anchor.x;
  let top = side === 'bottom' ? below : side === 'top' ? above : anchor.y;
  if (side === 'right' && w && right + w > view.width - windowMargin && leftOf >= windowMargin) left = leftOf;
  if (side === 'left' && w && leftOf < windowMargin && right + w <= view.width - windowMargin) left = right;
  if (side === 'bottom' && h && below + h > view.height - windowMargin && above >= windowMargin) top = above;
  if (side === 'top' && h && above < windowMargin && below + h <= view.height - windowMargin) top = below;
  const clamp = (v: number, size: number, max: number) => Math.max(windowMargin, Math.min(v, max - size - windowMargin));
  return { left: clamp(left, w, view.width), top: clamp(top, h, view.height) };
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
      runAction: (id, input) => src.current.runAction(id, input),
      subscribe: (listener) => {
        listeners.current.add(listener);
        return () => listeners.current.delete(listener);
      },
      getViewportCenterWorld: () => src.current.getViewportCenterWorld(),
      constrainNodeToViewport: (x, y, width, height) => src.current.constrainNodeToViewport(x, y, width, height),
      openPromptBarZones: () => src.current.openPromptBarZones(),
      pushUndoSnapshot: () => src.current.pushUndoSnapshot(),
      updateNodes: (update) => src.current.setNodes(update),
      updateEdges: (update) => src.current.updateEdges(update),
      validateConnection: (nodes, edges, edge) => validateConnection(nodes, edges, edge),
      buildNodeInsertion: (type, x, y) => buildNodeInsertion(type, x, y),
      findFreeSpot: (x, y, nodes, options) => findFreeSpot(x, y, nodes, options),
      getModels: () => src.current.models(),
      getGlobalApi: () => src.current.globalApi(),
      getHistory: () => src.current.historyRef.current,
      updateHistory: (update) => src.current.updateHistory(update),
      getAssets: () => src.current.assets(),
      addAsset: (entry) => src.current.addAsset(entry),
      reserveCredits: (request) => src.current.ledger.reserveCredits(request),
      settleCredits: (id, outcome) => src.current.ledger.settleCredits(id, outcome),
      refundCredits: (id, message) => src.current.ledger.refundCredits(id, message),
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
            const { left, top } = popupPosition(p.anchor, p.options, { width: window.innerWidth, height: window.innerHeight });
            return (
              <div
                key={p.id}
                data-testid={p.options.testId ?? 'workspace-popup'}
                className="fixed"
                style={{ left, top, width: p.options.width, height: p.options.height, zIndex: 97 }}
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
