// The one window "keydown" listener of the workspace, judged on the latest state, and
// the runner menus and toolbars call the registered actions with.
import { useEffect, useRef, type MutableRefObject } from 'react';
import type { useCanvasClipboard } from '../clipboard/useCanvasClipboard';
import type { useMediaDownloads } from '../downloads/useMediaDownloads';
import { useRecord } from '../../core/recordStore';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { GraphCommitsApi } from './useGraphCommits';
import type { GroupsApi } from './useGroups';
import type { NodeCreationApi } from './useNodeCreation';
import type { PressesApi } from './usePresses';
import type { useViewInput } from './useViewInput';
import { canvasActions, handleWorkspaceKey, type ShortcutContext } from '../shortcuts/shortcutTable';
import { focusNodeText, type useCanvasMarks } from '../shortcuts/useCanvasMarks';

interface WorkspaceShortcutsInputs {
  workspace: WorkspaceStore;
  viewInput: Pick<ReturnType<typeof useViewInput>, 'zoomBy' | 'resetView' | 'fitView'>;
  commits: Pick<GraphCommitsApi, 'deleteSelection'>;
  presses: Pick<PressesApi, 'boxSelectedRef'>;
  marks: ReturnType<typeof useCanvasMarks>;
  clipboard: Pick<ReturnType<typeof useCanvasClipboard>, 'clipboardRef' | 'copySelection' | 'pasteClipboard'>;
  groups: Pick<GroupsApi, 'onArrange' | 'groupSelection'>;
  creation: Pick<NodeCreationApi, 'createNodeOfType' | 'createNodeAtPoint' | 'createNodeFromConnection'>;
  downloads: Pick<ReturnType<typeof useMediaDownloads>, 'downloadSelectionMedia'>;
  /** The storyboard board owns the keys while open. */
  isBoardOpen: () => boolean;
  /** Where a paste lands: the pointer's last place over the canvas. */
  lastMouseRef: MutableRefObject<{ clientX: number; clientY: number } | null>;
  toggleAgentPanel: () => void;
}

/** The shortcut table's context from the workspace's store and managers. */
function useShortcutContext(inputs: WorkspaceShortcutsInputs): ShortcutContext {
  const { workspace, viewInput, marks, clipboard, groups, creation } = inputs;
  const { canvasAddNodeMenu } = useRecord(workspace.interaction.record);
  return {
    selectedIds: () => workspace.selection.selectedIdsRef.current,
    hasBoxSelectedEdges: () => inputs.presses.boxSelectedRef.current.size > 0,
    isNoteActive: marks.isNoteActive,
    hasClipboard: () => !!clipboard.clipboardRef.current,
    isBoardOpen: inputs.isBoardOpen,
    openNote: marks.openNote,
    closeNote: marks.closeNote,
    toggleNoteControls: marks.toggleNoteControls,
    rate: marks.rate,
    openReviewStage: marks.openReviewStage,
    toggleDiscarded: marks.markDiscarded,
    deleteSelection: () => void inputs.commits.deleteSelection(),
    zoomBy: viewInput.zoomBy,
    resetView: viewInput.resetView,
    fitView: viewInput.fitView,
    undo: workspace.undoStep,
    redo: workspace.redoStep,
    copy: () => void clipboard.copySelection(),
    paste: () => void clipboard.pasteClipboard(inputs.lastMouseRef.current),
    toggleAgentPanel: inputs.toggleAgentPanel,
    focusEdit: (id) => void focusNodeText(id),
    arrange: groups.onArrange,
    groupSelection: groups.groupSelection,
    duplicateSelection: () => void clipboard.copySelection(true),
    downloadSelection: () => void inputs.downloads.downloadSelectionMedia(),
    addNode: (type) => {
      creation.createNodeOfType(type);
      workspace.interaction.setShowNodePanel(false);
    },
    addNodeAtMenu: (type) => creation.createNodeAtPoint(type, canvasAddNodeMenu.x, canvasAddNodeMenu.y),
    addConnectedNode: (type) => creation.createNodeFromConnection(type),
  };
}

export function useWorkspaceShortcuts(inputs: WorkspaceShortcutsInputs) {
  const ctx = useShortcutContext(inputs);
  const ctxRef = useRef(ctx);
  ctxRef.current = ctx;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleWorkspaceKey(e, ctxRef.current);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  // Menus and toolbars run the same definitions as the keys, on the same latest state.
  const runRef = useRef((id: string, input?: string) => canvasActions.run(id, ctxRef.current, undefined, input));
  return runRef.current;
}
