// Wires the drag hooks of the project store to the workspace's insert handlers,
// and hosts the canvas upload input.
import { useCallback, useEffect, useMemo, useRef, type ChangeEvent } from 'react';
import { isDesktop } from '../../shell/ipc';
import { useDesktopFileDrop, useDomDrop } from '../../store/library/fileDrop';
import { useLibraryPointerDrag } from '../../store/library/libraryDrag';
import { mediaImportTextKey } from '../../shell/useToast';
import { createTextNode } from '../graph/factories';
import { createCanvasInserts, readTextNodeUploadContent, type CanvasInserts, type InsertWorkspace, type PayloadSource } from './canvasInserts';

export interface CanvasDropsOptions extends Omit<InsertWorkspace, 'clearDraggingPayload' | 'lastCanvasPointer'> {
  /** The shell's window point in canvas terms (desktop file drops). */
  resolveDesktopClientPoint?: (x: number, y: number) => { worldX: number; worldY: number; isInsideCanvas: boolean } | null;
  onSelectAsset?: (assetId: string) => void;
  isOverLibraryPopup?: (element: Element | null) => boolean;
  /** True while native file drops must not reach the project (its unlock dialog is open). */
  isDropBlocked?: () => boolean;
}

export function useCanvasDrops(options: CanvasDropsOptions) {
  const ref = useRef(options);
  ref.current = options;

  const canvasDropHandlerRef = useRef<CanvasInserts['handleCanvasDrop'] | null>(null);
  const libraryDrag = useLibraryPointerDrag({
    resolveCanvasPoint: (x, y) => ref.current.resolveCanvasPoint(x, y),
    isOverBlockedSurface: (el) => !!ref.current.isOverLibraryPopup?.(el),
    onDropOutside: () => ref.current.showToast(ref.current.t('mediaImportFailed')),
    onDropPayload: (text, x, y) => void canvasDropHandlerRef.current?.([], x, y, text, 'library-ref'),
    onSelectAsset: (id) => ref.current.onSelectAsset?.(id),
  });
  const dragRef = useRef(libraryDrag);
  dragRef.current = libraryDrag;

  const inserts = useMemo(
    () =>
      createCanvasInserts(() => ({
        ...ref.current,
        clearDraggingPayload: () => {
          dragRef.current.draggingPayloadRef.current = null;
        },
        lastCanvasPointer: () => dragRef.current.lastCanvasPointerRef.current,
      })),
    [],
  );
  const { handleCanvasDrop } = inserts;
  useEffect(() => {
    canvasDropHandlerRef.current = handleCanvasDrop;
    return () => {
      if (canvasDropHandlerRef.current === handleCanvasDrop) canvasDropHandlerRef.current = null;
    };
  }, [handleCanvasDrop]);

  const domDrop = useDomDrop({
    draggingPayloadRef: libraryDrag.draggingPayloadRef,
    rememberDragPointer: libraryDrag.rememberDragPointer,
    markDropHandled: libraryDrag.markDropHandled,
    onDropContent: (c) => handleCanvasDrop(c.files, c.clientX, c.clientY, c.payload, c.payloadSource as PayloadSource),
  });

  const projectId = options.currentProjectId();
  useDesktopFileDrop({
    enabled: isDesktop(),
    currentProjectId: projectId,
    resolveShellClientPoint: (x, y) => (ref.current.resolveDesktopClientPoint ?? ref.current.resolveCanvasPoint)(x, y),
    constrainNodeToViewport: (x, y, w, h) => ref.current.constrainNodeToViewport(x, y, w, h),
    readTextNodeUploadContent,
    createRenderableImportedNode: (m, x, y, name) => ref.current.createRenderableImportedNode(m, x, y, name),
    createTextNode: (content, x, y, name) => createTextNode(content, x, y, name),
    commitGraphInsertSafely: (label, build, o) => ref.current.commitGraphInsertSafely(label, build as never, o),
    getMediaImportMessage: (e) => ref.current.t(mediaImportTextKey(e)),
    showToast: (t) => ref.current.showToast(t),
    buildMediaLogDetails: (d) => ref.current.logDetails(d),
    isDropBlocked: () => !!ref.current.isDropBlocked?.(),
  });

  const canvasUploadInputRef = useRef<HTMLInputElement | null>(null);
  const onCanvasUploadClick = useCallback(() => canvasUploadInputRef.current?.click(), []);
  const onUploadChange = useCallback(
    (e: ChangeEvent<HTMLInputElement>) => {
      const files = Array.from(e.target.files ?? []);
      e.target.value = '';
      if (!files.length) return;
      const c = inserts.getCanvasScreenCenter();
      void handleCanvasDrop(files, c.x, c.y, null, 'files');
    },
    [inserts, handleCanvasDrop],
  );
  const uploadInput = (
    <input
      ref={canvasUploadInputRef}
      data-testid="canvas-upload-input"
      aria-label="上传到画布"
      type="file"
      multiple
      className="hidden"
      accept="image/*,video/*,audio/*,.txt,.md,.doc,.docx"
      onChange={onUploadChange}
    />
  );

  return { ...inserts, libraryDrag, domDrop, onCanvasUploadClick, uploadInput };
}
