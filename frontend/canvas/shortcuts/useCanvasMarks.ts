// Node marks driven by the keys: notes, ratings, the discarded mark,
// the review stage's node list and focus edit.
import { useCallback, useRef, useState, type MutableRefObject } from 'react';
import type { CanvasNodeRecord } from '../graph/records';
import { rateNodes, ratingToast, reviewStageIds, toggleDiscarded, withId, withoutId } from './nodeMarks';
import { findNodeTextArea } from '../../nodes/text/textArea';

const emptySet: ReadonlySet<string> = new Set();

interface CanvasMarksDeps {
  nodesRef: MutableRefObject<readonly CanvasNodeRecord[]>;
  selectedIdsRef: MutableRefObject<readonly string[]>;
  setNodes: (next: readonly CanvasNodeRecord[] | ((prev: readonly CanvasNodeRecord[]) => readonly CanvasNodeRecord[])) => void;
  setSelection: (ids: readonly string[]) => void;
  pushUndoSnapshot: () => void;
  showToast: (text: string) => void;
}

export function useCanvasMarks(deps: CanvasMarksDeps) {
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const [activeNoteIds, setActiveNoteIds] = useState<ReadonlySet<string>>(emptySet);
  const [hiddenNoteControlIds, setHiddenNoteControlIds] = useState<ReadonlySet<string>>(emptySet);
  const [reviewStageNodeIds, setReviewStageNodeIds] = useState<readonly string[] | null>(null);
  const activeNotesRef = useRef(activeNoteIds);
  activeNotesRef.current = activeNoteIds;

  const openNote = useCallback((nodeId: string) => {
    const d = depsRef.current;
    const node = d.nodesRef.current.find((n) => n.id === nodeId);
    if (!node || typeof node.content !== 'string' || !node.content.trim()) {
      d.showToast('当前节点没有可标注内容');
      return;
    }
    d.pushUndoSnapshot();
    d.setSelection([nodeId]);
    setHiddenNoteControlIds((s) => withId(s, nodeId));
    setActiveNoteIds((s) => {
      const next = withId(s, nodeId);
      activeNotesRef.current = next;
      return next;
    });
  }, []);
  const closeNote = useCallback((nodeId: string) => {
    setActiveNoteIds((s) => {
      const next = withoutId(s, nodeId);
      activeNotesRef.current = next;
      return next;
    });
    setHiddenNoteControlIds((s) => withoutId(s, nodeId));
  }, []);
  const toggleNoteControls = useCallback((nodeId: string) => {
    setHiddenNoteControlIds((s) => (s.has(nodeId) ? withoutId(s, nodeId) : withId(s, nodeId)));
  }, []);
  const updateNoteData = useCallback((nodeId: string, noteData: unknown) => {
    depsRef.current.setNodes((prev) => prev.map((n) => (n.id === nodeId ? { ...n, noteData } : n)));
  }, []);

  /** Ids of removed nodes leave the note sets. */
  const pruneNotes = useCallback((exists: (id: string) => boolean) => {
    const keep = (s: ReadonlySet<string>) => ([...s].every(exists) ? s : new Set([...s].filter(exists)));
    setActiveNoteIds((s) => {
      const next = keep(s);
      activeNotesRef.current = next;
      return next;
    });
    setHiddenNoteControlIds(keep);
  }, []);

  const rate = useCallback((digit: number) => {
    const d = depsRef.current;
    d.pushUndoSnapshot();
    d.setNodes((prev) => rateNodes(prev, d.selectedIdsRef.current, digit));
    d.showToast(ratingToast(digit));
  }, []);
  const setNodeRating = useCallback((nodeId: string, rating: number | undefined) => {
    const d = depsRef.current;
    d.pushUndoSnapshot();
    d.setNodes((prev) => rateNodes(prev, [nodeId], rating ?? 0));
  }, []);
  const markDiscarded = useCallback((markToast: string) => {
    const d = depsRef.current;
    d.pushUndoSnapshot();
    const result = toggleDiscarded(d.nodesRef.current, d.selectedIdsRef.current);
    d.setNodes(result.nodes);
    d.showToast(result.restored ? '已恢复所选节点' : markToast);
  }, []);
  const setNodeDiscarded = useCallback((nodeId: string, discarded: boolean) => {
    const d = depsRef.current;
    d.pushUndoSnapshot();
    d.setNodes((prev) =>
      prev.map((n) => {
        if (n.id !== nodeId) return n;
        if (discarded) return { ...n, isDiscarded: true };
        const { isDiscarded: _d, ...rest } = n;
        return rest as CanvasNodeRecord;
      }),
    );
  }, []);
  const openReviewStage = useCallback(() => {
    const d = depsRef.current;
    const ids = reviewStageIds(d.nodesRef.current, d.selectedIdsRef.current);
    if (!ids.length) return false;
    setReviewStageNodeIds(ids);
    return true;
  }, []);
  const closeReviewStage = useCallback(() => setReviewStageNodeIds(null), []);

  return {
    activeNoteIds,
    hiddenNoteControlIds,
    reviewStageNodeIds,
    isNoteActive: (id: string) => activeNotesRef.current.has(id),
    openNote,
    closeNote,
    toggleNoteControls,
    updateNoteData,
    pruneNotes,
    rate,
    setNodeRating,
    markDiscarded,
    setNodeDiscarded,
    openReviewStage,
    closeReviewStage,
  };
}

/** Ctrl/Cmd+I: the node's first text area takes the focus and starts editing. */
export function focusNodeText(nodeId: string, root: ParentNode = document): boolean {
  const area = findNodeTextArea(nodeId, root);
  if (!area) return false;
  area.focus();
  area.readOnly = false;
  area.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  return true;
}
