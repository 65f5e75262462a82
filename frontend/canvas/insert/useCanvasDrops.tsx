// Wires the drag hooks of the project store to the workspace's insert handlers,
// and hosts the canvas upload input. The workspace calls the manager with its store.
import { useCallback, useEffect, useMemo, useRef, type ChangeEvent } from 'react';
import { getSavePath } from '../../store/storageLocation';
import type { RuntimePreviews } from '../../store/media/runtimePreviews';
import type { ImportedMedia } from '../../store/media/mediaImport';
import { makeRenderableImportedNode } from '../derived/useDerivedMedia';
import type { NodeSizeDefaults } from '../graph/records';
import { desktopDropPoint } from '../view/viewport';
import type { WorkspaceStore } from '../workspace/store/WorkspaceStore';
import type { WorkspaceServices } from '../workspace/shared';
import type { ViewStateApi } from '../workspace/useViewState';
import { buildMediaLogDetails } from './logDetails';
import { isDesktop } from '../../shell/ipc';
import { useDesktopFileDrop, useDomDrop } from '../../store/library/fileDrop';
import { useLibraryPointerDrag } from '../../store/library/libraryDrag';
import { mediaImportTextKey } from '../../shell/useToast';
import { createTextNode } from '../graph/factories';
import { createCanvasInserts, readTextNodeUploadContent, type CanvasInserts, type CommitGraphInsert, type InsertWorkspace, type PayloadSource } from './canvasInserts';

interface CanvasDropsOptions extends Omit<InsertWorkspace, 'clearDraggingPayload' | 'lastCanvasPointer'> {
  /** The shell's window point in canvas terms (desktop file drops). */
  resolveDesktopClientPoint?: (x: number, y: number) => { worldX: number; worldY: number; isInsideCanvas: boolean } | null;
  onSelectAsset?: (assetId: string) => void;
  isOverLibraryPopup?: (element: Element | null) => boolean;
  /** True while native file drops must not reach the project (its unlock dialog is open). */
  isDropBlocked?: () => boolean;
}

function useDropWiring(options: CanvasDropsOptions) {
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

/** What the drops take from the workspace: the store and the managers they call. */
interface CanvasDropsInputs {
  workspace: WorkspaceStore;
  services: Pick<WorkspaceServices, 't' | 'showToast' | 'runGuarded' | 'storeRef'>;
  view: Pick<ViewStateApi, 'resolveCanvasPoint' | 'canvasRef' | 'getViewportCenterWorld' | 'constrainNodeToViewport'>;
  sizes: NodeSizeDefaults;
  commitGraphInsertSafely: CommitGraphInsert;
  runtimePreviews: Pick<RuntimePreviews, 'registerRuntimeMediaPreview' | 'getRuntimeMediaPreviewUrl'>;
  /** Native file drops wait while the unlock dialog is open; the storyboard board takes its own. */
  isDropBlocked: () => boolean;
  /** The library popup's selection and surface, which a library drag must not drop onto. */
  library: Pick<CanvasDropsOptions, 'onSelectAsset' | 'isOverLibraryPopup'>;
}

export function useCanvasDrops({ workspace, services, view, sizes, commitGraphInsertSafely, runtimePreviews, isDropBlocked, library }: CanvasDropsInputs) {
  const { currentProjectIdRef } = workspace.view;
  const { nodesRef, setNodes } = workspace.graph;
  const { t, showToast, runGuarded, storeRef } = services;
  const { resolveCanvasPoint, canvasRef } = view;
  const { registerRuntimeMediaPreview } = runtimePreviews;
  const createRenderableImportedNode = useMemo(
    () => (m: ImportedMedia, x: number, y: number, name?: string, prompt?: string) =>
      makeRenderableImportedNode(currentProjectIdRef.current, sizes, registerRuntimeMediaPreview)(m, x, y, name, prompt),
    [currentProjectIdRef, sizes, registerRuntimeMediaPreview],
  );
  return useDropWiring({
    currentProjectId: () => currentProjectIdRef.current,
    nodes: () => nodesRef.current,
    setNodes,
    sizes,
    resolveCanvasPoint,
    resolveDesktopClientPoint: (x, y) => desktopDropPoint(x, y, resolveCanvasPoint, typeof window === 'undefined' ? null : window),
    isDropBlocked,
    canvasRect: () => canvasRef.current?.getBoundingClientRect() ?? null,
    getViewportCenterWorld: view.getViewportCenterWorld,
    constrainNodeToViewport: view.constrainNodeToViewport,
    commitGraphInsertSafely,
    runGuarded,
    createRenderableImportedNode,
    getRuntimeMediaPreviewUrl: runtimePreviews.getRuntimeMediaPreviewUrl,
    showToast,
    t,
    logDetails: (facts) =>
      buildMediaLogDetails(facts, { projectId: currentProjectIdRef.current, saveMode: storeRef.current.saveMode, savePathPresent: !!getSavePath() }),
    onSelectAsset: library.onSelectAsset,
    isOverLibraryPopup: library.isOverLibraryPopup,
  });
}
