// Node hosting: the one `NodeApi` every node view gets (stable identity; each function
// names its node by id and acts on the latest graph), the type-folded records and the
// neighbour summaries, so that a change of one node redraws only the nodes that show it.
import { useMemo, useRef } from 'react';
import type { NodeApi, NodeAssetEntry, RuntimePreviewMedia } from '../../core/nodeApi';
import { createFoldedRecordCache, createNeighbourDeriver, type NodeNeighbours } from '../../nodes/api/neighbours';
import { randomBase36 } from '../../store/media/browserMediaStore';
import { needsGeneratedName, nextNodeName } from '../graph/factories';
import { historyEntryId } from '../graph/ids';
import { maxHistoryItems, type CanvasEdgeRecord, type CanvasNodeRecord } from '../graph/records';
import type { Rect } from '../../core/geometry';
import type { WorkspaceStore } from './store/WorkspaceStore';

type Update<T> = (update: (prev: readonly T[]) => readonly T[]) => void;

interface NodeHostingInputs {
  workspace: WorkspaceStore;
  presses: { selectNode: NodeApi['onSelect']; updateNodePosition: NodeApi['onUpdatePosition']; duplicateForDrag: NodeApi['onDuplicateForDrag']; resetMoveSnapping: () => void };
  connections: { onConnectStart: NodeApi['onConnectStart']; onConnectEnd: (nodeId: string) => void };
  groups: { enterGroupEdit: (groupId: string) => void };
  marks: { openNote: (nodeId: string) => void; closeNote: (nodeId: string) => void; updateNoteData: (nodeId: string, noteData: unknown) => void };
  /** What the node views open or add outside the canvas: the board, the preset manager, the library, downloads. */
  host: {
    openStoryboard: (nodeId: string) => void;
    openPresetManager: (anchor: Rect) => void;
    addLibraryAsset: (asset: { id: string; name: string; type: string; data: string; prompt?: string; createdAt: number; projectId: string }) => void;
    downloadNode: NonNullable<NodeApi['onDownloadNode']>;
  };
  runtimePreviews: {
    getRuntimePreview: (projectId: string, reference: string) => string | null;
    registerRuntimePreview: (projectId: string, media: RuntimePreviewMedia) => void;
  };
  updateEdges: Update<CanvasEdgeRecord>;
  derivedMedia: Pick<NodeApi, 'onCreateStillFrame' | 'onCreateVideoClip' | 'onCreateDerivedImage' | 'onCommitImageComposite'>;
  ledger: Pick<NodeApi, 'reserveCredits' | 'settleCredits' | 'refundCredits'>;
  showToast: (text: string) => void;
}

/** Removes every edge between two nodes, in either direction. */
const withoutEdgesBetween = (edges: readonly CanvasEdgeRecord[], a: string, b: string) =>
  edges.filter((e) => !((e.source === a && e.target === b) || (e.source === b && e.target === a)));

const promptFields = new Set(['promptSegments', 'promptText', 'promptReferenceNodeIds']);
const sameValue = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

/**
 * What a patch of the prompt fields alone changes: nothing ("same", the editor's blur),
 * only the text ("text": typing), or anything else (null).
 */
function typedPromptChange(nodes: readonly CanvasNodeRecord[], id: string, patch: Partial<CanvasNodeRecord>): 'same' | 'text' | null {
  const keys = Object.keys(patch);
  if (!keys.length || !keys.every((k) => promptFields.has(k))) return null;
  const node = nodes.find((n) => n.id === id);
  if (!node) return null;
  if (keys.every((k) => sameValue(node[k], patch[k]))) return 'same';
  const ids = (v: unknown) => (Array.isArray(v) ? v : []);
  return 'promptReferenceNodeIds' in patch && !sameValue(ids(node.promptReferenceNodeIds), ids(patch.promptReferenceNodeIds)) ? null : 'text';
}

export function useNodeHosting(inputs: NodeHostingInputs) {
  const latest = useRef(inputs);
  latest.current = inputs;
  const { graph, view } = inputs.workspace;

  const api = useMemo<NodeApi>(() => {
    const d = () => latest.current;
    return {
      onSelect: (id, e) => d().presses.selectNode(id, e),
      onUpdatePosition: (id, x, y) => d().presses.updateNodePosition(id, x, y),
      onDuplicateForDrag: (id, withEdges) => d().presses.duplicateForDrag(id, withEdges),
      onBeforeMove: () => d().workspace.pushUndoSnapshot(),
      onMoveEnd: () => d().presses.resetMoveSnapping(),
      onConnectStart: (id, side, x, y) => d().connections.onConnectStart(id, side, x, y),
      onConnectEnd: (id) => d().connections.onConnectEnd(id),
      onEnterGroupEdit: (groupId) => d().groups.enterGroupEdit(groupId),
      onOpenNote: (id) => d().marks.openNote(id),
      onCloseNote: (id) => d().marks.closeNote(id),
      onChangeNote: (id, noteData) => d().marks.updateNoteData(id, noteData),
      onDownloadNode: (node, address) => d().host.downloadNode(node, address),
      onOpenStoryboard: (id) => d().host.openStoryboard(id),
      onOpenPresetManager: (anchor) => d().host.openPresetManager(anchor),
      onContentChange: (id, content, typed) => {
        const rename = (n: CanvasNodeRecord) => content.trim() !== '' && needsGeneratedName(n);
        const node = graph.nodesRef.current.find((n) => n.id === id);
        // A new name shows at once; a typed key only in its field.
        (typed && node && !rename(node) ? graph.setNodesSoon : graph.setNodes)((prev) =>
          prev.map((n) => {
            if (n.id !== id) return n;
            return rename(n) ? { ...n, content, name: nextNodeName(prev, n.type) } : { ...n, content };
          }),
        );
      },
      onUpdateNode: (id, patch) => {
        const typed = typedPromptChange(graph.nodesRef.current, id, patch);
        if (typed === 'same') return graph.flushNodes();
        (typed === 'text' ? graph.setNodesSoon : graph.setNodes)((prev) =>
          prev.map((n) => {
            if (n.id !== id) return n;
            const next: CanvasNodeRecord = { ...n, ...patch };
            // A member written as undefined is absent afterwards.
            for (const [k, v] of Object.entries(patch)) if (v === undefined) delete next[k];
            if (typeof patch.generationModelId === 'string' && patch.generationModelId) next.historyModelUnavailable = false;
            return next;
          }),
        );
      },
      onResize: (id, width, height) => graph.setNodes((prev) => prev.map((n) => (n.id === id ? { ...n, width, height } : n))),
      onRemoveEdge: (a, b) => {
        if (!graph.edgesRef.current.some((e) => (e.source === a && e.target === b) || (e.source === b && e.target === a))) return;
        d().workspace.pushUndoSnapshot();
        d().updateEdges((prev) => withoutEdgesBetween(prev, a, b));
      },
      onHistoryAdd: (entry) => {
        const now = Date.now();
        graph.setHistoryItems((prev) => [{ ...entry, id: historyEntryId(now), timestamp: now }, ...prev].slice(0, maxHistoryItems));
      },
      onAssetAdd: ({ type, data, name, prompt }: NodeAssetEntry) => {
        const now = Date.now();
        d().host.addLibraryAsset({ id: `asset_${now}_${randomBase36(4)}`, name, type, data, prompt, createdAt: now, projectId: view.currentProjectIdRef.current });
      },
      getRuntimePreviewUrl: (ref) => (ref ? d().runtimePreviews.getRuntimePreview(view.currentProjectIdRef.current, ref) : null),
      onRegisterRuntimePreview: (media) => d().runtimePreviews.registerRuntimePreview(view.currentProjectIdRef.current, media),
      onCreateStillFrame: (id, frame) => d().derivedMedia.onCreateStillFrame?.(id, frame) ?? Promise.resolve(false),
      onCreateVideoClip: (id, range) => d().derivedMedia.onCreateVideoClip?.(id, range) ?? Promise.resolve(false),
      onCreateDerivedImage: (id, input) => d().derivedMedia.onCreateDerivedImage?.(id, input) ?? false,
      onCommitImageComposite: (id, edit) => d().derivedMedia.onCommitImageComposite?.(id, edit) ?? Promise.resolve(false),
      reserveCredits: (request) => d().ledger.reserveCredits(request),
      settleCredits: (id, outcome) => d().ledger.settleCredits(id, outcome),
      refundCredits: (id, message) => d().ledger.refundCredits(id, message),
      showToast: (text) => d().showToast(text),
      getNodes: () => graph.nodesRef.current,
      getEdges: () => graph.edgesRef.current,
      getProjectId: () => view.currentProjectIdRef.current,
    };
  }, [graph, view]);

  const folded = useMemo(() => createFoldedRecordCache<CanvasNodeRecord>(), []);
  const neighbours = useMemo(() => createNeighbourDeriver<CanvasNodeRecord, CanvasEdgeRecord>(), []);
  return { api, folded, neighbours: neighbours as (nodes: readonly CanvasNodeRecord[], edges: readonly CanvasEdgeRecord[]) => ReadonlyMap<string, NodeNeighbours<CanvasEdgeRecord>> };
}
export type NodeHostingApi = ReturnType<typeof useNodeHosting>;
