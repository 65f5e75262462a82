// Selection and the transient interaction state (marquee, groups, connection drags, menus), with the reset that ends them together.
import { type Dispatch, type SetStateAction, useCallback, useRef, useState } from 'react';
import type { TemplateSaveDraft } from '../../shell/SaveTemplateDialog';
import { sameValue } from '../graph/equality';
import { type CanvasNodeRecord } from '../graph/records';
import { type Guides, type SnapStart } from '../interaction/snapping';
import { type BatchConnect, type ConnectionDrag } from '../layers/EdgeLayer';
import { type MarqueeRect } from '../layers/Overlays';
import { type Point } from '../view/viewport';
import { type DanglingConnection, emptyIds, emptySet, type WorkspaceBase } from './shared';
import type { GraphStateApi } from './useGraphState';

export type InteractionStateDeps = Pick<WorkspaceBase & GraphStateApi, 'nodes'> & { closeBoard: () => void };

export function useInteractionState(ws: InteractionStateDeps) {
  const { closeBoard } = ws;
  const [selectedIds, setSelectedIds] = useState<readonly string[]>(emptyIds);
  const selectedIdsRef = useRef(selectedIds);
  selectedIdsRef.current = selectedIds;
  const [boxSelectedEdgeIds, setBoxSelectedEdgeIds] = useState<ReadonlySet<string>>(emptySet);
  const [marqueeBox, setMarqueeBox] = useState<MarqueeRect | null>(null);
  const [frameNodeIds, setFrameNodeIds] = useState<readonly string[]>(emptyIds);
  const [editModeGroupId, setEditModeGroupId] = useState<string | null>(null);
  const editModeGroupIdRef = useRef(editModeGroupId);
  editModeGroupIdRef.current = editModeGroupId;
  const canvasDragJustEndedRef = useRef(false);
  const [guides, setGuides] = useState<Guides>({});
  const guidesRef = useRef<Guides>({});
  const [showGridSnap, setShowGridSnap] = useState(true);
  const showGridSnapRef = useRef(true);
  const [editingGroupId, setEditingGroupId] = useState<string | null>(null);
  const [editingGroupName, setEditingGroupName] = useState('');
  const [showColorPicker, setShowColorPicker] = useState(false);
  const [connectionDrag, setConnectionDragState] = useState<ConnectionDrag | null>(null);
  const connectionDragRef = useRef<ConnectionDrag | null>(null);
  const [danglingConnection, setDanglingConnection] = useState<DanglingConnection | null>(null);
  const danglingRef = useRef(danglingConnection);
  danglingRef.current = danglingConnection;
  const [batchConnect, setBatchConnect] = useState<BatchConnect | null>(null);
  const [batchConnectTargetId, setBatchConnectTargetId] = useState<string | null>(null);
  const [canvasAddNodeMenu, setCanvasAddNodeMenu] = useState({ isOpen: false, x: 0, y: 0 });
  const [showNodePanel, setShowNodePanel] = useState(false);
  const [showMinimap, setShowMinimap] = useState(false);
  // The save-as-template draft lives with the library chrome; the workspace fills this with its setter.
  const setTemplateSaveDraftRef = useRef<Dispatch<SetStateAction<TemplateSaveDraft | null>>>(() => undefined);
  const moveSnapSessionRef = useRef<{ anchorId: string; movingIds: string[]; start: Map<string, Point>; nodes: readonly CanvasNodeRecord[]; anchor: Point; snap?: SnapStart } | null>(null);

  const setConnectionDrag = useCallback((drag: ConnectionDrag | null) => {
    connectionDragRef.current = drag;
    setConnectionDragState(drag);
  }, []);
  const setAlignmentGuides = useCallback((g: Guides) => {
    guidesRef.current = g;
    setGuides((prev) => (sameValue(prev, g) ? prev : g));
  }, []);

  const clearCanvasInteraction = useCallback(
    (ids: readonly string[] = emptyIds) => {
      setMarqueeBox(null);
      setFrameNodeIds(emptyIds);
      setEditingGroupId(null);
      setEditingGroupName('');
      setShowColorPicker(false);
      setDanglingConnection(null);
      setBatchConnect(null);
      setBatchConnectTargetId(null);
      setConnectionDrag(null);
      setCanvasAddNodeMenu({ isOpen: false, x: 0, y: 0 });
      setBoxSelectedEdgeIds(emptySet);
      setTemplateSaveDraftRef.current(null);
      // A commit changes the canvas under the storyboard board: the board closes unsaved.
      closeBoard();
      setShowNodePanel(false);
      setSelectedIds(ids);
    },
    [setConnectionDrag, closeBoard],
  );

  return { selectedIds, setSelectedIds, selectedIdsRef, boxSelectedEdgeIds, setBoxSelectedEdgeIds, marqueeBox, setMarqueeBox, frameNodeIds, setFrameNodeIds, editModeGroupId, setEditModeGroupId, editModeGroupIdRef, canvasDragJustEndedRef, guides, setGuides, guidesRef, showGridSnap, setShowGridSnap, showGridSnapRef, editingGroupId, setEditingGroupId, editingGroupName, setEditingGroupName, showColorPicker, setShowColorPicker, connectionDrag, setConnectionDragState, connectionDragRef, danglingConnection, setDanglingConnection, danglingRef, batchConnect, setBatchConnect, batchConnectTargetId, setBatchConnectTargetId, canvasAddNodeMenu, setCanvasAddNodeMenu, showNodePanel, setShowNodePanel, showMinimap, setShowMinimap, moveSnapSessionRef, setTemplateSaveDraftRef, setConnectionDrag, setAlignmentGuides, clearCanvasInteraction };
}

export type InteractionStateApi = ReturnType<typeof useInteractionState>;
