// Files dropped from outside: the desktop shell's file-drop event (paths and a
// position) and the webview's own drag-and-drop events.
import { useCallback, useEffect, useRef, type MutableRefObject } from 'react';
import { listen, readExternalFile, type UnlistenFn } from '../../shell/ipc';
import { logError, logInfo } from '../../shell/appLog';
import { grantLocalMediaPath } from '../media/localMediaGrants';
import { importMediaAsset, type ImportedMedia } from '../media/mediaImport';
import {
  dropGridOffset,
  isImportablePath,
  lastPathComponent,
  readItemPayloadText,
  serializeItemPayload,
  type CanvasItemPayload,
} from './dragPayload';
import { isTextDocumentName } from './fileKinds';

/** The shell's event for files dropped on the window: {paths, position}. */
export const desktopFileDropEvent = 'mivo://drop';
export const desktopDropOrigin = 'desktop-drop';
export const desktopDropBatchLabel = 'desktop drop import';

export interface DesktopDropPayload {
  paths: string[];
  position: { x: number; y: number };
}

export interface CanvasNodeLike {
  id: string;
  [key: string]: unknown;
}

export interface CommitOptions {
  errorMessage?: string;
  suppressToast?: boolean;
  onError?: (error: unknown) => void;
}

export interface DesktopFileDropOptions {
  enabled: boolean;
  currentProjectId: string;
  resolveShellClientPoint: (x: number, y: number) => { worldX: number; worldY: number; isInsideCanvas: boolean } | null | undefined;
  constrainNodeToViewport: (x: number, y: number, width: number, height: number) => { x: number; y: number };
  readTextNodeUploadContent: (fileName: string, bytes: Uint8Array) => Promise<string> | string;
  createRenderableImportedNode: (imported: ImportedMedia, x: number, y: number, name: string) => CanvasNodeLike;
  createTextNode: (content: string, x: number, y: number, name: string) => CanvasNodeLike;
  commitGraphInsertSafely: (
    label: string,
    producer: () => { nodes: CanvasNodeLike[]; selectedIds?: string[] } | Promise<{ nodes: CanvasNodeLike[]; selectedIds?: string[] }>,
    options?: CommitOptions,
  ) => Promise<unknown> | unknown;
  getMediaImportMessage: (error: unknown) => string;
  showToast: (text: string) => void;
  buildMediaLogDetails: (details: Record<string, unknown>) => Record<string, unknown>;
  /** True while a surface above the workspace (the storyboard board) takes drops itself. */
  isDropBlocked?: () => boolean;
}

/** The node name of a file: its name without the last extension. */
export function nodeNameOfFile(fileName: string): string {
  return fileName.replace(/\.[^.]+$/, '');
}

const staleListenerError = /^the resource id \d+ is invalid\.?$/i;

export async function handleDesktopDrop(
  payload: DesktopDropPayload,
  o: DesktopFileDropOptions,
  currentProjectNow: () => string = () => o.currentProjectId,
): Promise<void> {
  if (o.isDropBlocked?.()) return;
  const paths = (payload?.paths ?? []).filter((p) => typeof p === 'string' && isImportablePath(p));
  if (!paths.length) return;
  const point = o.resolveShellClientPoint(payload.position?.x ?? 0, payload.position?.y ?? 0);
  if (!point?.isInsideCanvas) return;
  const projectId = o.currentProjectId;
  const makeText = o.createTextNode;
  try {
    const nodes: CanvasNodeLike[] = [];
    let firstError: unknown;
    let failed = false;
    // The user dropped these files: their paths may be read, now and later.
    for (const path of paths) grantLocalMediaPath(path);
    for (const [i, path] of paths.entries()) {
      const fileName = lastPathComponent(path) || 'untitled';
      const nodeName = nodeNameOfFile(fileName);
      const target = dropGridOffset(i, paths.length, point.worldX, point.worldY);
      try {
        if (isTextDocumentName(fileName)) {
          const bytes = await readExternalFile(path);
          const text = await o.readTextNodeUploadContent(fileName, bytes);
          nodes.push(makeText(text, target.x, target.y, nodeName));
        } else {
          const imported = await importMediaAsset(projectId, { kind: 'path', path });
          const placed = o.constrainNodeToViewport(target.x, target.y, imported.width, imported.height);
          nodes.push(o.createRenderableImportedNode(imported, placed.x, placed.y, nodeName));
          logInfo(
            'drag-import',
            `Desktop drop import succeeded: ${fileName}`,
            o.buildMediaLogDetails({
              origin: desktopDropOrigin,
              fileName,
              relativePath: imported.relativePath,
              resolvedUrl: imported.resolvedUrl,
              previewUrl: imported.previewUrl,
              probeResult: imported.renderProbe ?? null,
            }),
          );
        }
      } catch (e) {
        if (!failed) {
          failed = true;
          firstError = e;
        }
        logError('drag-import', `Desktop drop import failed: ${fileName}`, o.buildMediaLogDetails({ origin: desktopDropOrigin, fileName, error: e }));
      }
    }
    if (nodes.length && currentProjectNow() === projectId) {
      const inserted = await o.commitGraphInsertSafely(
        desktopDropBatchLabel,
        () => ({ nodes, selectedIds: nodes.map((n) => n.id) }),
        { errorMessage: '创建节点失败', suppressToast: true },
      );
      if (inserted === null) return;
    }
    if (failed) o.showToast(o.getMediaImportMessage(firstError));
  } catch (e) {
    logError('drag-import', 'Desktop drop import failed', o.buildMediaLogDetails({ origin: desktopDropOrigin, fileName: 'batch', error: e }));
    console.error('Desktop drop import failed', e);
    o.showToast(o.getMediaImportMessage(e));
  }
}

export function useDesktopFileDrop(options: DesktopFileDropOptions): void {
  const ref = useRef(options);
  ref.current = options;
  useEffect(() => {
    if (!options.enabled) return;
    let cleanedUp = false;
    const releases: UnlistenFn[] = [];
    const release = (fn: UnlistenFn) => {
      try {
        const result = fn() as unknown;
        if (result && typeof (result as Promise<void>).catch === 'function') {
          (result as Promise<void>).catch(reportRelease);
        }
      } catch (e) {
        reportRelease(e);
      }
    };
    listen<DesktopDropPayload>(desktopFileDropEvent, (event) => {
      void handleDesktopDrop(event.payload, ref.current, () => ref.current.currentProjectId);
    }).then(
      (fn) => {
        if (cleanedUp) release(fn);
        else releases.push(fn);
      },
      (e) => console.warn('Desktop file drop subscription failed', e),
    );
    return () => {
      cleanedUp = true;
      for (const fn of releases.splice(0)) release(fn);
    };
  }, [options.enabled]);
}

function reportRelease(e: unknown): void {
  const text = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
  if (staleListenerError.test(text.trim())) return;
  console.warn('Desktop file drop unsubscribe failed', e);
}

// ---- browser drops ------------------------------------------------------------------

export interface DropContent {
  files: File[];
  clientX: number;
  clientY: number;
  payload: string | null;
  payloadSource: 'dataTransfer' | 'library-ref' | 'files';
}

interface DataTransferLike {
  files?: ArrayLike<File> | null;
  items?: ArrayLike<{ kind: string; getAsFile(): File | null }> | null;
  getData(type: string): string;
  dropEffect?: string;
}

export function readDropContent(
  transfer: DataTransferLike,
  draggingPayload: CanvasItemPayload | null,
): Pick<DropContent, 'files' | 'payload' | 'payloadSource'> {
  let files = Array.from(transfer.files ?? []);
  if (!files.length) {
    files = Array.from(transfer.items ?? [])
      .filter((item) => item.kind === 'file')
      .map((item) => item.getAsFile())
      .filter((f): f is File => !!f);
  }
  const payload = readItemPayloadText(transfer);
  if (payload) return { files, payload, payloadSource: 'dataTransfer' };
  if (draggingPayload) return { files, payload: serializeItemPayload(draggingPayload), payloadSource: 'library-ref' };
  return { files, payload: null, payloadSource: 'files' };
}

interface DragEventLike {
  dataTransfer: DataTransferLike | null;
  clientX: number;
  clientY: number;
  preventDefault(): void;
  stopPropagation(): void;
}

export interface DomDropOptions {
  draggingPayloadRef: MutableRefObject<CanvasItemPayload | null>;
  rememberDragPointer: (x: number, y: number) => void;
  markDropHandled: () => void;
  onDropContent: (content: DropContent) => Promise<boolean> | boolean | void;
}

export function useDomDrop(options: DomDropOptions) {
  const ref = useRef(options);
  ref.current = options;

  const handleDragOver = useCallback((e: DragEventLike) => {
    if (!e.dataTransfer) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'copy';
    ref.current.rememberDragPointer(e.clientX, e.clientY);
  }, []);

  const handleDragEnter = useCallback((e: DragEventLike) => {
    if (!e.dataTransfer) return;
    e.preventDefault();
    e.stopPropagation();
    ref.current.rememberDragPointer(e.clientX, e.clientY);
  }, []);

  const handleDrop = useCallback((e: DragEventLike) => {
    if (!e.dataTransfer) return;
    e.preventDefault();
    e.stopPropagation();
    const content = readDropContent(e.dataTransfer, ref.current.draggingPayloadRef.current);
    if (!content.files.length && !content.payload) return;
    if (content.payload) ref.current.markDropHandled();
    void ref.current.onDropContent({ ...content, clientX: e.clientX, clientY: e.clientY });
  }, []);

  useEffect(() => {
    const over = (e: DragEvent) => handleDragOver(e);
    const enter = (e: DragEvent) => handleDragEnter(e);
    const drop = (e: DragEvent) => handleDrop(e);
    const remember = (e: DragEvent) => ref.current.rememberDragPointer(e.clientX, e.clientY);
    window.addEventListener('dragover', over);
    window.addEventListener('dragenter', enter);
    window.addEventListener('drop', drop);
    document.addEventListener('dragover', remember, true);
    return () => {
      window.removeEventListener('dragover', over);
      window.removeEventListener('dragenter', enter);
      window.removeEventListener('drop', drop);
      document.removeEventListener('dragover', remember, true);
    };
  }, [handleDragOver, handleDragEnter, handleDrop]);

  return { handleDragOver, handleDragEnter, handleDrop };
}
