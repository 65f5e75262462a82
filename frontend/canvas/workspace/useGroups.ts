// Groups, group colours, group names and arranging the selection.
import { useCallback, useRef } from 'react';
import { newGroupId } from '../graph/ids';
import { type CanvasNodeRecord } from '../graph/records';
import { arrangeNodes, type ArrangeMode } from '../interaction/snapping';
import { isGroupColor } from '../chrome/GroupLayer';
import { regroup, type GroupMode } from '../shortcuts/nodeMarks';
import { emptyIds, type Sizers, type WorkspaceServices } from './shared';
import { useRecord } from '../../core/recordStore';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { ViewStateApi } from './useViewState';

interface GroupsInputs {
  workspace: WorkspaceStore;
  view: Pick<ViewStateApi, 'panRef' | 'scaleRef' | 'canvasBox'>;
  sizers: Sizers;
  showToast: WorkspaceServices['showToast'];
}

export function useGroups({ workspace, view, sizers, showToast }: GroupsInputs) {
  const { getNodeWidth, getNodeHeight } = sizers;
  const { panRef, scaleRef, canvasBox } = view;
  const { editingGroupName } = useRecord(workspace.interaction.record);
  const { nodesRef, setNodes } = workspace.graph;
  const { pushUndoSnapshot } = workspace;
  const { setSelectedIds, selectedIdsRef, setFrameNodeIds } = workspace.selection;
  const { setMarqueeBox, setEditModeGroupId, setEditingGroupId, setShowColorPicker } = workspace.interaction;
  // The group action's one commit, for the key and the toolbar alike.
  const groupSelection = useCallback(
    (mode: GroupMode) => {
      const result = regroup(nodesRef.current, selectedIdsRef.current, mode, newGroupId);
      if (!result) return;
      pushUndoSnapshot();
      setNodes(result.nodes);
      setFrameNodeIds(emptyIds);
      if (result.clearSelection) setSelectedIds(emptyIds);
    },
    [selectedIdsRef, nodesRef, pushUndoSnapshot, setNodes, setFrameNodeIds, setSelectedIds],
  );
  // The custom colour input reports every value while it is dragged: the changes that
  // follow each other with no other edit between them are one undo step.
  const customColourListRef = useRef<readonly CanvasNodeRecord[] | null>(null);
  const onColorChange = useCallback(
    (colour: string | null, closeAfter: boolean) => {
      if (colour !== null && !isGroupColor(colour)) return;
      const sel = new Set(selectedIdsRef.current);
      if (nodesRef.current !== customColourListRef.current) pushUndoSnapshot();
      setNodes((prev) =>
        prev.map((n) => {
          if (!sel.has(n.id)) return n;
          if (colour) return { ...n, groupColor: colour };
          const { groupColor: _c, ...rest } = n;
          return rest as CanvasNodeRecord;
        }),
      );
      customColourListRef.current = closeAfter ? null : nodesRef.current;
      if (closeAfter) setShowColorPicker(false);
    },
    [selectedIdsRef, nodesRef, pushUndoSnapshot, setNodes, setShowColorPicker],
  );
  const onUngroupFrame = useCallback(
    (g: string) => {
      pushUndoSnapshot();
      setNodes((prev) =>
        prev.map((n) => {
          if (n.groupId !== g) return n;
          const { groupId: _g, groupName: _n, ...rest } = n;
          return rest as CanvasNodeRecord;
        }),
      );
      setSelectedIds(emptyIds);
      setFrameNodeIds(emptyIds);
      setMarqueeBox(null);
    },
    [pushUndoSnapshot, setNodes, setSelectedIds, setFrameNodeIds, setMarqueeBox],
  );
  const onCommitGroupName = useCallback(
    (g: string) => {
      setNodes((prev) => prev.map((n) => (n.groupId === g ? { ...n, groupName: editingGroupNameRef.current } : n)));
      setEditingGroupId(null);
    },
    [setEditingGroupId, setNodes],
  );
  const editingGroupNameRef = useRef(editingGroupName);
  editingGroupNameRef.current = editingGroupName;
  const enterGroupEdit = useCallback(
    (groupId: string) => {
      setEditModeGroupId(groupId);
      const ids = nodesRef.current.filter((n) => n.groupId === groupId).map((n) => n.id);
      setSelectedIds(ids);
      selectedIdsRef.current = ids;
      setFrameNodeIds(emptyIds);
      showToast('已进入组内编辑');
    },
    [nodesRef, selectedIdsRef, setEditModeGroupId, setFrameNodeIds, setSelectedIds, showToast],
  );

  const onArrange = useCallback(
    (mode: ArrangeMode) => {
      pushUndoSnapshot();
      const box = canvasBox();
      const p = panRef.current;
      const s = scaleRef.current;
      const viewportBounds = box
        ? { left: (72 - p.x) / s, right: (box.width - 72 - p.x) / s, top: (72 - p.y) / s, bottom: (box.height - 132 - p.y) / s }
        : undefined;
      setNodes((prev) => arrangeNodes({ nodes: prev, selectedIds: selectedIdsRef.current, mode, gap: 32, getNodeWidth, getNodeHeight, viewportBounds }));
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- canvasBox reads the canvas element's ref only, so it needs no new callback per render
    [pushUndoSnapshot, setNodes, getNodeWidth, getNodeHeight, panRef, scaleRef, selectedIdsRef],
  );

  return { groupSelection, onColorChange, onUngroupFrame, onCommitGroupName, editingGroupNameRef, enterGroupEdit, onArrange };
}

export type GroupsApi = ReturnType<typeof useGroups>;
