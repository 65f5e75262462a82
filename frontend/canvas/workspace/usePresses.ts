// Selection and presses on the canvas: clicks, marquee, pans by press, node and group drags, moves with snapping and Alt duplicates.
import { useCallback, useEffect, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { followPress } from '../../core/pressSession';
import { cloneNodeForClipboard } from '../graph/factories';
import { newCopyId } from '../graph/ids';
import { type CanvasEdgeRecord, type CanvasNodeRecord } from '../graph/records';
import { SpatialIndex } from '../graph/spatialIndex';
import { addNodeMenuPosition, boxFromPoints, edgesInBox, isMultiDragTarget, nodesInBox, selectionAfterClick } from '../interaction/selection';
import { snapFrom, snapStart, snapThrough } from '../interaction/snapping';
import { DragShiftStore } from '../layers/DragLayer';
import { collectGroups } from '../chrome/GroupLayer';
import { unionRect } from '../layers/Overlays';
import { type Point } from '../view/viewport';
import { emptyIds, emptySet, nodeIdAt, type Sizers } from './shared';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { ViewStateApi } from './useViewState';
import type { DerivedViewsApi } from './useDerivedViews';

interface PressesInputs {
  workspace: WorkspaceStore;
  view: ViewStateApi;
  sizers: Sizers;
  spatialRef: DerivedViewsApi['spatialRef'];
  /** Holds the timed saves while a drag moves. */
  saves: { holdSaves: () => void; releaseSaves: () => void };
}

export function usePresses({ workspace, view, sizers, spatialRef, saves }: PressesInputs) {
  const { getNodeWidth, getNodeHeight } = sizers;
  const { holdSaves, releaseSaves } = saves;
  const { nodesRef, edgesRef, setNodes, setEdges } = workspace.graph;
  const { panRef, scaleRef, canvasRef, isSpaceHeldRef, setPan } = view;
  const { undo, pushUndoSnapshot } = workspace;
  const { setSelectedIds, selectedIdsRef, boxSelectedRef, setBoxSelectedEdgeIds, setFrameNodeIds } = workspace.selection;
  const { setMarqueeBox, setEditModeGroupId, editModeGroupIdRef, canvasDragJustEndedRef, guidesRef, showGridSnapRef, setShowColorPicker, setDanglingConnection, setBatchConnect, setCanvasAddNodeMenu, setShowNodePanel, moveSnapSessionRef, setAlignmentGuides } = workspace.interaction;
  const selectNode = useCallback((nodeId: string, event: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => {
    const toggle = event.shiftKey || event.ctrlKey || event.metaKey;
    setSelectedIds((prev) => {
      const next = selectionAfterClick(prev, nodeId, toggle);
      selectedIdsRef.current = next;
      return next;
    });
  }, [selectedIdsRef, setSelectedIds]);

  const handleEmptyCanvasClick = useCallback((event?: Event | ReactMouseEvent) => {
    if (event?.target instanceof Element && event.target.closest('[data-prompt-bar]')) return;
    setDanglingConnection(null);
    setBatchConnect(null);
    setCanvasAddNodeMenu({ isOpen: false, x: 0, y: 0 });
    if (selectedIdsRef.current.length || boxSelectedRef.current.size) {
      setSelectedIds(emptyIds);
      selectedIdsRef.current = emptyIds;
      setFrameNodeIds(emptyIds);
      setBoxSelectedEdgeIds(emptySet);
      setEditModeGroupId(null);
      setMarqueeBox(null);
      setShowNodePanel(false);
      setShowColorPicker(false);
    }
  }, [selectedIdsRef, boxSelectedRef, setBatchConnect, setBoxSelectedEdgeIds, setCanvasAddNodeMenu, setDanglingConnection, setEditModeGroupId, setFrameNodeIds, setMarqueeBox, setSelectedIds, setShowColorPicker, setShowNodePanel]);

  /** The canvas's index, brought up to `nodes`. */
  const canvasIndex = useCallback(
    (nodes: readonly CanvasNodeRecord[]) => (spatialRef.current = SpatialIndex.derive(spatialRef.current, nodes, getNodeWidth, getNodeHeight)),
    [spatialRef, getNodeWidth, getNodeHeight],
  );

  // The records of the nodes a selection drag moves, as at its press. While it moves, the
  // offset goes to `dragShift` (read by the layers that follow it), not into the graph.
  const [dragFrozen, setDragFrozen] = useState<ReadonlyMap<string, CanvasNodeRecord> | null>(null);
  const [dragShift] = useState(() => new DragShiftStore());
  /** Drags several nodes from the positions at the press; one undo step when it moved. */
  const dragNodes = useCallback(
    (press: MouseEvent | ReactMouseEvent, movingIds: readonly string[]) => {
      const startNodes = nodesRef.current;
      const startEdges = edgesRef.current;
      const moving = new Set(movingIds);
      const start = new Map(startNodes.filter((n) => moving.has(n.id)).map((n) => [n.id, { x: n.x, y: n.y }]));
      const s = scaleRef.current;
      const snapping = showGridSnapRef.current;
      let snap = snapping ? snapStart(startNodes, movingIds, getNodeWidth, getNodeHeight, canvasIndex(startNodes)) : null;
      let moved = false;
      let frame = 0;
      let last: MouseEvent | null = null;
      let offset = { dx: 0, dy: 0 };
      const move = (e: MouseEvent) => {
        last = e;
        if (!frame) frame = requestAnimationFrame(apply);
      };
      // At most one update per frame, from the latest pointer position.
      const apply = () => {
        frame = 0;
        const e = last;
        if (!e) return;
        let dx = (e.clientX - press.clientX) / s;
        let dy = (e.clientY - press.clientY) / s;
        if (!moved && dx === 0 && dy === 0) return;
        if (!moved) {
          holdSaves();
          setDragFrozen(new Map(startNodes.filter((n) => moving.has(n.id)).map((n) => [n.id, n])));
        }
        moved = true;
        let guides = {};
        if (snap) {
          snap = snapThrough(snap, canvasIndex(nodesRef.current));
          const r = snapFrom(snap, { dx, dy, threshold: 6 / s, releaseThreshold: 10 / s, lockedGuides: guidesRef.current, getNodeWidth, getNodeHeight });
          dx = r.dx;
          dy = r.dy;
          guides = r.guides;
        }
        guidesRef.current = guides;
        offset = { dx, dy };
        dragShift.set({ dx, dy, guides });
      };
      const up = (u: MouseEvent | null) => {
        if (frame) {
          cancelAnimationFrame(frame);
          apply();
        }
        // The release of the next press on empty canvas is a plain click, not a marquee.
        const at = u ?? last;
        if (at && Math.abs(at.clientX - press.clientX) + Math.abs(at.clientY - press.clientY) > 5) canvasDragJustEndedRef.current = true;
        if (!moved) return;
        const { dx, dy } = offset;
        setNodes((prev) =>
          prev.map((n) => {
            const p = start.get(n.id);
            return p && (n.x !== p.x + dx || n.y !== p.y + dy) ? { ...n, x: p.x + dx, y: p.y + dy } : n;
          }),
        );
        setAlignmentGuides(guidesRef.current);
        setDragFrozen(null);
        dragShift.set(null);
        releaseSaves();
        undo.push({ nodes: startNodes, edges: startEdges });
      };
      followPress(press, { move, end: up });
    },
    [nodesRef, edgesRef, scaleRef, showGridSnapRef, getNodeWidth, getNodeHeight, canvasIndex, guidesRef, dragShift, holdSaves, canvasDragJustEndedRef, setNodes, setAlignmentGuides, releaseSaves, undo],
  );

  const handleCanvasMouseDown = useCallback(
    (e: ReactMouseEvent<HTMLDivElement>) => {
      const canvas = canvasRef.current;
      if (!canvas) return;
      const pressedId = nodeIdAt(e.target);
      const target = e.target as Element;
      const onStage = target === canvas || target.closest('[data-canvas-world]') === target || target.hasAttribute('data-canvas-world');
      if (!onStage && !pressedId) return;
      const rect = canvas.getBoundingClientRect();
      const startPan = panRef.current;
      if (e.button === 1) {
        e.preventDefault();
        e.stopPropagation();
        let frame = 0;
        let last = { x: e.clientX, y: e.clientY };
        const apply = () => {
          frame = 0;
          setPan({ x: startPan.x + last.x - e.clientX, y: startPan.y + last.y - e.clientY });
        };
        const move = (m: MouseEvent) => {
          last = { x: m.clientX, y: m.clientY };
          if (!frame) frame = requestAnimationFrame(apply);
        };
        const up = () => {
          if (frame) {
            cancelAnimationFrame(frame);
            apply();
          }
        };
        followPress(e, { move, end: up });
        return;
      }
      if (boxSelectedRef.current.size) setBoxSelectedEdgeIds(emptySet);
      const wx = (e.clientX - rect.left - startPan.x) / scaleRef.current;
      const wy = (e.clientY - rect.top - startPan.y) / scaleRef.current;
      for (const g of collectGroups(nodesRef.current)) {
        const inRect = (n: CanvasNodeRecord, grow: number) =>
          Math.abs(wx - n.x) <= getNodeWidth(n) / 2 + grow && Math.abs(wy - n.y) <= getNodeHeight(n) / 2 + grow;
        const { left, right, top, bottom } = unionRect(g.nodes, getNodeWidth, getNodeHeight, 16);
        if (wx < left || wx > right || wy < top || wy > bottom) continue;
        const onNode = g.nodes.some((n) => inRect(n, 0));
        if (!onNode || g.id !== editModeGroupIdRef.current) {
          e.preventDefault();
          e.stopPropagation();
          const ids = g.nodes.map((n) => n.id);
          setSelectedIds(ids);
          selectedIdsRef.current = ids;
          dragNodes(e, ids);
          return;
        }
        break;
      }
      if (isMultiDragTarget(selectedIdsRef.current, pressedId)) {
        e.preventDefault();
        dragNodes(e, selectedIdsRef.current);
        return;
      }
      // A press handed on by a node (for example a modifier click that took it out of
      // the selection) is not a press on empty canvas: no marquee, no clearing click.
      if (pressedId) return;
      const px = e.clientX - rect.left;
      const py = e.clientY - rect.top;
      const spaceHeld = isSpaceHeldRef.current;
      let frame = 0;
      let last = { x: px, y: py };
      let panOrigin: Point | null = null;
      let marquee = false;
      const apply = () => {
        frame = 0;
        const dx = last.x - px;
        const dy = last.y - py;
        if (Math.abs(dx) < 3 && Math.abs(dy) < 3 && !panOrigin && !marquee) return;
        // A pan or a marquee held still starts no save: it is saved once the button is released.
        holdSaves();
        if (spaceHeld) {
          if (!panOrigin) panOrigin = last;
          setPan({ x: startPan.x + last.x - panOrigin.x, y: startPan.y + last.y - panOrigin.y });
        } else {
          marquee = true;
          setMarqueeBox({ startX: px, startY: py, currentX: last.x, currentY: last.y });
        }
      };
      const move = (m: MouseEvent) => {
        last = { x: m.clientX - rect.left, y: m.clientY - rect.top };
        if (!frame) frame = requestAnimationFrame(apply);
      };
      const up = (u: MouseEvent | null) => {
        if (frame) cancelAnimationFrame(frame);
        // Cut off (a context menu, the window left): nothing is selected or cleared.
        if (!u) {
          setMarqueeBox(null);
          return;
        }
        const rx = u.clientX - rect.left;
        const ry = u.clientY - rect.top;
        if (canvasDragJustEndedRef.current) {
          canvasDragJustEndedRef.current = false;
          setMarqueeBox(null);
          handleEmptyCanvasClick(u);
        } else if (panOrigin) {
          setMarqueeBox(null);
        } else if (!spaceHeld && (Math.abs(rx - px) > 5 || Math.abs(ry - py) > 5)) {
          const box = boxFromPoints(px, py, rx, ry);
          const p = panRef.current;
          const sc = scaleRef.current;
          const worldQuery = { left: (box.left - p.x) / sc, right: (box.right - p.x) / sc, top: (box.top - p.y) / sc, bottom: (box.bottom - p.y) / sc };
          const candidates = canvasIndex(nodesRef.current).query(worldQuery);
          const hits = nodesInBox({ nodes: candidates, box, pan: p, scale: sc, getNodeWidth, getNodeHeight });
          const byId = new Map(nodesRef.current.map((n) => [n.id, n]));
          const edgeHits = hits.length ? new Set<string>() : edgesInBox({ edges: edgesRef.current, nodes: byId, box, pan: p, scale: sc, getNodeWidth });
          setSelectedIds(hits);
          selectedIdsRef.current = hits;
          setBoxSelectedEdgeIds(edgeHits);
          if (hits.length >= 2) setFrameNodeIds(hits);
          setMarqueeBox(null);
        } else {
          handleEmptyCanvasClick(u);
          setMarqueeBox(null);
        }
      };
      followPress(e, { move, end: up });
    },
    [canvasRef, panRef, boxSelectedRef, setBoxSelectedEdgeIds, scaleRef, selectedIdsRef, isSpaceHeldRef, setPan, nodesRef, getNodeWidth, getNodeHeight, editModeGroupIdRef, setSelectedIds, dragNodes, setMarqueeBox, canvasDragJustEndedRef, handleEmptyCanvasClick, canvasIndex, edgesRef, setFrameNodeIds, holdSaves],
  );

  const handleCanvasDoubleClick = useCallback((e: ReactMouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    const target = e.target as Element;
    if (nodeIdAt(target) || target.tagName === 'TEXTAREA') return;
    const canvas = canvasRef.current;
    if (!canvas) return;
    const rect = canvas.getBoundingClientRect();
    setSelectedIds(emptyIds);
    setMarqueeBox(null);
    const p = addNodeMenuPosition(e.clientX - rect.left, e.clientY - rect.top, canvas.clientWidth, canvas.clientHeight);
    setCanvasAddNodeMenu({ isOpen: true, ...p });
  }, [canvasRef, setCanvasAddNodeMenu, setMarqueeBox, setSelectedIds]);

  // ---- Node moves and duplicates ----
  // Also runs at every mouse-up and on blur: a node's own drag has ended then.
  const resetMoveSnapping = useCallback(() => {
    moveSnapSessionRef.current = null;
    setAlignmentGuides({});
    releaseSaves();
  }, [moveSnapSessionRef, setAlignmentGuides, releaseSaves]);
  useEffect(() => {
    const later = () => setTimeout(resetMoveSnapping, 0);
    document.addEventListener('mouseup', later);
    window.addEventListener('blur', later);
    return () => {
      document.removeEventListener('mouseup', later);
      window.removeEventListener('blur', later);
    };
  }, [resetMoveSnapping]);

  const updateNodePosition = useCallback(
    (nodeId: string, x: number, y: number) => {
      const node = nodesRef.current.find((n) => n.id === nodeId);
      if (!node) return;
      let session = moveSnapSessionRef.current;
      if (!session || session.anchorId !== nodeId) {
        const sel = selectedIdsRef.current;
        const inEditGroup = !!node.groupId && node.groupId === editModeGroupIdRef.current;
        const movingIds = sel.includes(nodeId) && sel.length > 1 && !inEditGroup ? [...sel] : [nodeId];
        const moving = new Set(movingIds);
        session = {
          anchorId: nodeId,
          movingIds,
          start: new Map(nodesRef.current.filter((n) => moving.has(n.id)).map((n) => [n.id, { x: n.x, y: n.y }])),
          nodes: nodesRef.current,
          anchor: { x: node.x, y: node.y },
        };
        moveSnapSessionRef.current = session;
        setAlignmentGuides({});
      }
      let dx = x - session.anchor.x;
      let dy = y - session.anchor.y;
      if (dx === 0 && dy === 0) return;
      holdSaves();
      if (showGridSnapRef.current) {
        const s = scaleRef.current;
        // The graph moves with the node, so the canvas's index moves on from the start's.
        session.snap = session.snap ? snapThrough(session.snap, canvasIndex(nodesRef.current)) : snapStart(session.nodes, session.movingIds, getNodeWidth, getNodeHeight, canvasIndex(session.nodes));
        const r = snapFrom(session.snap, { dx, dy, threshold: 6 / s, releaseThreshold: 10 / s, lockedGuides: guidesRef.current, getNodeWidth, getNodeHeight });
        dx = r.dx;
        dy = r.dy;
        setAlignmentGuides(r.guides);
      } else setAlignmentGuides({});
      const start = session.start;
      setNodes((prev) =>
        prev.map((n) => {
          const p = start.get(n.id);
          return p && (n.x !== p.x + dx || n.y !== p.y + dy) ? { ...n, x: p.x + dx, y: p.y + dy } : n;
        }),
      );
    },
    [nodesRef, moveSnapSessionRef, holdSaves, showGridSnapRef, setAlignmentGuides, setNodes, selectedIdsRef, editModeGroupIdRef, scaleRef, getNodeWidth, getNodeHeight, canvasIndex, guidesRef],
  );

  const duplicateForDrag = useCallback(
    (nodeId: string, withEdges: boolean): string | null => {
      const node = nodesRef.current.find((n) => n.id === nodeId);
      if (!node) return null;
      pushUndoSnapshot();
      const copy = cloneNodeForClipboard(node);
      copy.id = newCopyId();
      delete copy.groupId;
      delete copy.groupName;
      const copies: CanvasEdgeRecord[] = [];
      if (withEdges) {
        for (const e of edgesRef.current) {
          if (e.source === nodeId) copies.push({ ...e, id: newCopyId(), source: copy.id });
          else if (e.target === nodeId) copies.push({ ...e, id: newCopyId(), target: copy.id });
        }
      }
      setNodes([...nodesRef.current, copy]);
      if (copies.length) setEdges([...edgesRef.current, ...copies]);
      setSelectedIds([copy.id]);
      selectedIdsRef.current = [copy.id];
      return copy.id;
    },
    [nodesRef, pushUndoSnapshot, setNodes, setEdges, edgesRef, setSelectedIds, selectedIdsRef],
  );

  return { selectNode, handleEmptyCanvasClick, boxSelectedRef, dragFrozen, dragShift, dragNodes, handleCanvasMouseDown, handleCanvasDoubleClick, resetMoveSnapping, updateNodePosition, duplicateForDrag };
}

export type PressesApi = ReturnType<typeof usePresses>;
