// Connections: drags between handles, batch connection and edge deletion.
import { useCallback, useEffect, type MouseEvent as ReactMouseEvent } from 'react';
import { addEdgeIfValid, createEdge, selfConnectionMessage } from '../interaction/edges';
import { type ConnectionDrag } from '../layers/EdgeLayer';
import { emptySet, nodeIdAt, type WorkspaceServices } from './shared';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { ViewStateApi } from './useViewState';
import type { PersistenceApi } from './usePersistence';

interface ConnectionsInputs {
  workspace: WorkspaceStore;
  view: Pick<ViewStateApi, 'panRef' | 'scaleRef' | 'canvasRef'>;
  showToast: WorkspaceServices['showToast'];
  updateEdges: PersistenceApi['updateEdges'];
}

export function useConnections({ workspace, view, showToast, updateEdges }: ConnectionsInputs) {
  const { panRef, scaleRef, canvasRef } = view;
  const { nodesRef } = workspace.graph;
  const { pushUndoSnapshot } = workspace;
  const { setSelectedIds, selectedIdsRef, setBoxSelectedEdgeIds, boxSelectedRef } = workspace.selection;
  const { canvasDragJustEndedRef, connectionDragRef, setDanglingConnection, setBatchConnect, setBatchConnectTargetId, setConnectionDrag } = workspace.interaction;
  const notify = showToast;
  const connectTo = useCallback(
    (drag: ConnectionDrag, otherId: string) => {
      const other = nodesRef.current.find((n) => n.id === otherId);
      if (!other) return;
      const edge = createEdge({ id: drag.source }, drag.sourceHandle, other);
      updateEdges((prev) => {
        const next = addEdgeIfValid(nodesRef.current, prev, edge, notify);
        // A drawn connection is one undo step; a refused one leaves none.
        if (next !== prev) pushUndoSnapshot();
        return next;
      });
    },
    [nodesRef, updateEdges, notify, pushUndoSnapshot],
  );
  const onConnectStart = useCallback(
    (nodeId: string, side: 'left' | 'right', x: number, y: number) => {
      setDanglingConnection(null);
      setConnectionDrag({ source: nodeId, sourceHandle: side, startX: x, startY: y, endX: x, endY: y });
    },
    [setConnectionDrag, setDanglingConnection],
  );
  // A drag that ends on its own node is refused; a press without a drag says nothing.
  const refuseSelfConnection = useCallback(
    (drag: ConnectionDrag) => {
      if (Math.hypot(drag.endX - drag.startX, drag.endY - drag.startY) > 4) notify(selfConnectionMessage);
    },
    [notify],
  );
  const onConnectEnd = useCallback(
    (nodeId: string) => {
      const drag = connectionDragRef.current;
      if (drag && drag.source !== nodeId) connectTo(drag, nodeId);
      else if (drag) refuseSelfConnection(drag);
      setConnectionDrag(null);
    },
    [connectionDragRef, connectTo, refuseSelfConnection, setConnectionDrag],
  );
  useEffect(() => {
    const move = (e: MouseEvent) => {
      const drag = connectionDragRef.current;
      const el = canvasRef.current;
      if (!drag || !el) return;
      const r = el.getBoundingClientRect();
      setConnectionDrag({ ...drag, endX: (e.clientX - r.left - panRef.current.x) / scaleRef.current, endY: (e.clientY - r.top - panRef.current.y) / scaleRef.current });
    };
    const release = (e: MouseEvent) => {
      const drag = connectionDragRef.current;
      if (!drag) return;
      const under = document.elementFromPoint(e.clientX, e.clientY);
      const id = nodeIdAt(under);
      setConnectionDrag(null);
      if (id === drag.source) return refuseSelfConnection(drag);
      if (id) connectTo(drag, id);
      else setDanglingConnection({ isOpen: true, source: drag.source, sourceHandle: drag.sourceHandle, x: drag.endX, y: drag.endY, startX: drag.startX, startY: drag.startY });
    };
    const cancel = () => connectionDragRef.current && setConnectionDrag(null);
    const pointerUp = (e: PointerEvent) => e.pointerType !== 'mouse' && cancel();
    const key = (e: KeyboardEvent) => e.key === 'Escape' && cancel();
    const vis = () => document.visibilityState === 'hidden' && cancel();
    const opts = { capture: true };
    document.addEventListener('mousemove', move, opts);
    window.addEventListener('mouseup', release, opts);
    document.addEventListener('mouseup', release, opts);
    window.addEventListener('pointerup', pointerUp, opts);
    window.addEventListener('touchend', cancel, opts);
    document.addEventListener('pointercancel', cancel, opts);
    document.addEventListener('contextmenu', cancel, opts);
    document.addEventListener('dragstart', cancel, opts);
    document.addEventListener('keydown', key, opts);
    document.addEventListener('visibilitychange', vis, opts);
    window.addEventListener('blur', cancel, opts);
    return () => {
      document.removeEventListener('mousemove', move, opts);
      window.removeEventListener('mouseup', release, opts);
      document.removeEventListener('mouseup', release, opts);
      window.removeEventListener('pointerup', pointerUp, opts);
      window.removeEventListener('touchend', cancel, opts);
      document.removeEventListener('pointercancel', cancel, opts);
      document.removeEventListener('contextmenu', cancel, opts);
      document.removeEventListener('dragstart', cancel, opts);
      document.removeEventListener('keydown', key, opts);
      document.removeEventListener('visibilitychange', vis, opts);
      window.removeEventListener('blur', cancel, opts);
    };
  }, [connectTo, setConnectionDrag, refuseSelfConnection, connectionDragRef, canvasRef, panRef, scaleRef, setDanglingConnection]);

  const onBatchConnectMouseDown = useCallback(
    (e: ReactMouseEvent) => {
      e.stopPropagation();
      e.preventDefault();
      const sourceIds = [...selectedIdsRef.current];
      const sources = new Set(sourceIds);
      const move = (m: MouseEvent) => {
        setBatchConnect({ sourceIds, endX: m.clientX, endY: m.clientY });
        const id = nodeIdAt(document.elementFromPoint(m.clientX, m.clientY));
        setBatchConnectTargetId(id && !sources.has(id) ? id : null);
      };
      const up = (u: MouseEvent) => {
        document.removeEventListener('mousemove', move);
        document.removeEventListener('mouseup', up);
        setBatchConnectTargetId(null);
        const id = nodeIdAt(document.elementFromPoint(u.clientX, u.clientY));
        if (id && !sources.has(id)) {
          setBatchConnect(null);
          pushUndoSnapshot();
          updateEdges((prev) => {
            let list = prev;
            for (const s of sourceIds) list = addEdgeIfValid(nodesRef.current, list, createEdge({ id: s }, 'right', { id }), notify);
            return list;
          });
          setSelectedIds([id]);
          selectedIdsRef.current = [id];
        } else if (id) {
          setBatchConnect(null);
        } else {
          const el = canvasRef.current;
          if (!el) return;
          const r = el.getBoundingClientRect();
          const x = (u.clientX - r.left - panRef.current.x) / scaleRef.current;
          const y = (u.clientY - r.top - panRef.current.y) / scaleRef.current;
          setDanglingConnection({ isOpen: true, x, y, source: sourceIds[0], sourceHandle: 'right', startX: x, startY: y, sourceIds });
          canvasDragJustEndedRef.current = true;
        }
      };
      document.addEventListener('mousemove', move);
      document.addEventListener('mouseup', up);
    },
    [selectedIdsRef, setBatchConnect, setBatchConnectTargetId, pushUndoSnapshot, updateEdges, setSelectedIds, nodesRef, notify, canvasRef, panRef, scaleRef, setDanglingConnection, canvasDragJustEndedRef],
  );

  const onDeleteEdge = useCallback(
    (edgeId: string, isBoxSelected: boolean) => {
      pushUndoSnapshot();
      const doomed = isBoxSelected ? boxSelectedRef.current : new Set([edgeId]);
      updateEdges((prev) => prev.filter((e) => !doomed.has(e.id)));
      setBoxSelectedEdgeIds(emptySet);
    },
    [boxSelectedRef, pushUndoSnapshot, setBoxSelectedEdgeIds, updateEdges],
  );

  return { notify, connectTo, onConnectStart, onConnectEnd, onBatchConnectMouseDown, onDeleteEdge };
}

export type ConnectionsApi = ReturnType<typeof useConnections>;
