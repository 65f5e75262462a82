// Dragging a library item onto the canvas with the mouse (no browser drag and drop):
// a 6 px threshold, a ghost beside the pointer, and the drop handed on as payload text.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import {
  libraryItemPayload,
  resolveLibraryDropPoint,
  serializeItemPayload,
  type CanvasItemPayload,
  type CanvasPoint,
  type PointerSample,
} from './dragPayload';

export const dragStartThresholdPx = 6;
export const overlayClickGuardMs = 220;

export interface DragPreview {
  assetId: string;
  type: string;
  name: string;
  x: number;
  y: number;
}

export interface LibraryDragItem {
  id: string;
  type: string;
  data: string;
  name: string;
}

export interface LibraryPointerDragOptions {
  resolveCanvasPoint: (clientX: number, clientY: number) => CanvasPoint | null | undefined;
  isOverBlockedSurface?: (element: Element | null) => boolean;
  onDropPayload: (payloadText: string, x: number, y: number) => void;
  onDropOutside: () => void;
  onSelectAsset?: (assetId: string) => void;
}

/** Whether the pointer has moved far enough from the press to start a drag. */
export const passesDragThreshold = (dx: number, dy: number) => Math.hypot(dx, dy) >= dragStartThresholdPx;

interface PendingDrag {
  assetId: string;
  payload: CanvasItemPayload;
  startX: number;
  startY: number;
  started: boolean;
}

interface MouseLike {
  button: number;
  clientX: number;
  clientY: number;
  target: EventTarget | null;
  preventDefault(): void;
  stopPropagation(): void;
}

export function useLibraryPointerDrag(options: LibraryPointerDragOptions) {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const draggingPayloadRef: MutableRefObject<CanvasItemPayload | null> = useRef(null);
  const lastCanvasPointerRef: MutableRefObject<PointerSample | null> = useRef(null);
  const pendingRef = useRef<PendingDrag | null>(null);
  const activeRef = useRef(false);
  const lastDropAtRef = useRef(0);
  const listenersRef = useRef<{ move: (e: MouseEvent) => void; up: (e: MouseEvent) => void } | null>(null);
  const [draggingAssetId, setDraggingAssetId] = useState<string | null>(null);
  const [dragPreview, setDragPreview] = useState<DragPreview | null>(null);

  const removeListeners = useCallback(() => {
    const l = listenersRef.current;
    if (!l) return;
    window.removeEventListener('mousemove', l.move, true);
    window.removeEventListener('mouseup', l.up, true);
    listenersRef.current = null;
  }, []);

  const cleanupPointerDrag = useCallback(() => {
    removeListeners();
    pendingRef.current = null;
    activeRef.current = false;
    draggingPayloadRef.current = null;
    lastCanvasPointerRef.current = null;
    setDraggingAssetId(null);
    setDragPreview(null);
    document.body.style.userSelect = '';
    document.body.style.cursor = '';
  }, [removeListeners]);

  const markDropHandled = useCallback(() => {
    lastDropAtRef.current = Date.now();
    activeRef.current = false;
  }, []);

  const rememberDragPointer = useCallback((x: number, y: number) => {
    if (!activeRef.current || !Number.isFinite(x) || !Number.isFinite(y) || (x <= 0 && y <= 0)) return;
    const { resolveCanvasPoint, isOverBlockedSurface } = optionsRef.current;
    const point = resolveCanvasPoint(x, y);
    if (!point?.isInsideCanvas) return;
    const element = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null;
    if (isOverBlockedSurface?.(element) === true) return;
    lastCanvasPointerRef.current = { x, y, timestamp: Date.now() };
  }, []);

  const shouldIgnoreFloatingPopupOverlayClick = useCallback(
    () => activeRef.current || Date.now() - lastDropAtRef.current < overlayClickGuardMs,
    [],
  );

  const startPointerDrag = useCallback(
    (item: LibraryDragItem, event: MouseLike) => {
      if (event.button !== 0) return;
      const target = event.target as Element | null;
      if (target && typeof target.closest === 'function' && target.closest('button')) return;
      event.preventDefault();
      event.stopPropagation();
      optionsRef.current.onSelectAsset?.(item.id);
      removeListeners();
      pendingRef.current = {
        assetId: item.id,
        payload: libraryItemPayload(item),
        startX: event.clientX,
        startY: event.clientY,
        started: false,
      };
      const move = (e: MouseEvent) => {
        const pending = pendingRef.current;
        if (!pending) return;
        if (!pending.started) {
          if (!passesDragThreshold(e.clientX - pending.startX, e.clientY - pending.startY)) return;
          pending.started = true;
          activeRef.current = true;
          draggingPayloadRef.current = pending.payload;
          lastCanvasPointerRef.current = null;
          setDraggingAssetId(pending.assetId);
          document.body.style.userSelect = 'none';
          document.body.style.cursor = 'grabbing';
        }
        rememberDragPointer(e.clientX, e.clientY);
        setDragPreview({
          assetId: pending.assetId,
          type: pending.payload.type,
          name: pending.payload.nodeName ?? '',
          x: e.clientX,
          y: e.clientY,
        });
      };
      const up = (e: MouseEvent) => {
        removeListeners();
        const pending = pendingRef.current;
        if (!pending?.started) {
          cleanupPointerDrag();
          return;
        }
        const sample = lastCanvasPointerRef.current;
        const { resolveCanvasPoint } = optionsRef.current;
        const point = resolveLibraryDropPoint({
          clientX: e.clientX,
          clientY: e.clientY,
          preferredDropPoint: resolveCanvasPoint(e.clientX, e.clientY),
          rememberedDropPoint: sample ? resolveCanvasPoint(sample.x, sample.y) : null,
          rememberedClientPoint: sample,
        });
        const text = serializeItemPayload(pending.payload);
        cleanupPointerDrag();
        if (!point) {
          optionsRef.current.onDropOutside();
          return;
        }
        markDropHandled();
        optionsRef.current.onDropPayload(text, point.x, point.y);
      };
      listenersRef.current = { move, up };
      window.addEventListener('mousemove', move, true);
      window.addEventListener('mouseup', up, true);
    },
    [cleanupPointerDrag, markDropHandled, rememberDragPointer, removeListeners],
  );

  useEffect(() => () => removeListeners(), [removeListeners]);

  return {
    draggingPayloadRef,
    draggingAssetId,
    dragPreview,
    lastCanvasPointerRef,
    startPointerDrag,
    cleanupPointerDrag,
    markDropHandled,
    rememberDragPointer,
    shouldIgnoreFloatingPopupOverlayClick,
  };
}
