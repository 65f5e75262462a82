// Content from outside the graph onto the canvas: page drops of files and item
// payloads, the upload button, library assets, history entries; and revealing a
// history entry's file in the file manager.
import { logError, logInfo, logWarn } from '../../shell/appLog';
import { isDesktop, revealFileInFolder } from '../../shell/ipc';
import { mediaImportTextKey } from '../../shell/useToast';
import { dropGridOffset, filterImportableFiles, parseItemPayload, resolveDropPoint, type CanvasItemPayload } from '../../store/library/dragPayload';
import { extractDocumentText, isTextDocumentFile } from '../../store/library/fileKinds';
import { createLocalMediaPreview, importMediaAsset, type ImportedMedia, type MediaImportSource } from '../../store/media/mediaImport';
import { getVideoPreviewUrl } from '../../store/media/remoteMedia';
import { toAbsoluteStoragePath } from '../../store/storageLocation';
import { createMediaNode, createTextNode, nextNodeName, stripExtension } from '../graph/factories';
import { newNodeId } from '../graph/ids';
import type { CanvasNodeRecord, GraphInsertion, HistoryItem, NodeSizeDefaults } from '../graph/records';
import type { CanvasPoint } from '../view/viewport';
import { assertSameProject } from '../graph/projectBound';
import { revokeObjectUrl } from '../../store/media/objectUrls';

export type PayloadSource = 'library-ref' | 'dataTransfer' | 'files';

interface LibraryAssetLike {
  id: string;
  name: string;
  type: string;
  data: string;
  prompt?: string;
}

export type CommitGraphInsert = (
  label: string,
  build: () => GraphInsertion | null | undefined | Promise<GraphInsertion | null | undefined>,
  options?: { errorMessage?: string; onError?: (e: unknown) => void; suppressToast?: boolean },
) => Promise<GraphInsertion | undefined>;

type Guard = <T>(label: string, action: () => T | Promise<T>, options?: { suppressToast?: boolean; onError?: (e: unknown) => void }) => Promise<T | null>;

export interface InsertWorkspace {
  currentProjectId: () => string;
  nodes: () => readonly CanvasNodeRecord[];
  setNodes: (update: (prev: readonly CanvasNodeRecord[]) => readonly CanvasNodeRecord[]) => void;
  sizes: NodeSizeDefaults;
  resolveCanvasPoint: (clientX: number, clientY: number) => CanvasPoint | null;
  canvasRect: () => { left: number; top: number; width: number; height: number } | null;
  getViewportCenterWorld: () => { x: number; y: number };
  constrainNodeToViewport: (x: number, y: number, width: number, height: number) => { x: number; y: number };
  commitGraphInsertSafely: CommitGraphInsert;
  runGuarded: Guard;
  createRenderableImportedNode: (media: ImportedMedia, x: number, y: number, name?: string, promptText?: string) => CanvasNodeRecord;
  getRuntimeMediaPreviewUrl?: (projectId: string, ref: string) => string | null;
  clearDraggingPayload?: () => void;
  lastCanvasPointer?: () => { x: number; y: number } | null;
  showToast: (text: string) => void;
  t: (key: string) => string;
  logDetails: (facts: Record<string, unknown>) => Record<string, unknown>;
  /** Seams for tests; the defaults are the store's own. */
  importMedia?: typeof importMediaAsset;
  localPreview?: typeof createLocalMediaPreview;
  readDocument?: (file: File) => Promise<Uint8Array>;
  reveal?: (path: string) => Promise<void>;
  inDesktop?: () => boolean;
  projectFolder?: (projectId: string) => string | null;
  videoPreviewUrl?: (url: string) => Promise<string>;
}

export const backgroundRetryHint = '；当前预览仍可使用，请重新拖入以重试保存';

export const readTextNodeUploadContent = (fileName: string, bytes: Uint8Array) => extractDocumentText(fileName, bytes);

/** The absolute file a history entry refers to, or null when it has none on disk. */
export function historyItemFilePath(content: string, projectFolder: string | null): string | null {
  const ref = (content ?? '').trim();
  if (ref.startsWith('assets/')) {
    if (!projectFolder || ref.includes('\\') || ref.split('/').some((s) => s === '..')) return null;
    return `${projectFolder}/${ref}`;
  }
  if (ref.startsWith('/') || /^[a-zA-Z]:[\\/]/.test(ref) || ref.startsWith('\\\\')) return ref;
  return null;
}

const unavailable = (item: { modelId?: string; requestModelId?: string; actualModelId?: string }) =>
  !item.modelId && !item.requestModelId && !item.actualModelId;

// An error or a command's error string; anything else has no text to show.
const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');

export function createCanvasInserts(get: () => InsertWorkspace) {
  const importMedia = ((projectId: string, source: MediaImportSource, ...rest: unknown[]) =>
    (get().importMedia ?? importMediaAsset)(projectId, source, ...(rest as [unknown, unknown]))) as typeof importMediaAsset;
  const mediaMessage = (e: unknown) => get().t(mediaImportTextKey(e));

  const getCanvasScreenCenter = () => {
    const r = get().canvasRect();
    if (!r) return { x: window.innerWidth / 2, y: window.innerHeight / 2 };
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  };

  async function dropItemAtPoint(payload: CanvasItemPayload, clientX: number, clientY: number): Promise<boolean> {
    const w = get();
    const point = w.resolveCanvasPoint(clientX, clientY);
    if (!point || !point.isInsideCanvas) return false;
    if (payload.type === 'text') {
      const inserted = await w.commitGraphInsertSafely('insert dropped text node', () => ({
        nodes: [{ id: newNodeId(), type: 'text', x: point.worldX, y: point.worldY, content: payload.content, name: payload.nodeName || '', promptText: payload.promptText }],
      }));
      return !!inserted;
    }
    const projectId = w.currentProjectId();
    const inserted = await w.commitGraphInsertSafely(
      'insert dropped media node',
      async () => {
        const source: MediaImportSource = {
          kind: 'content',
          content: payload.content,
          name: payload.nodeName || `imported-${payload.type}`,
          type: payload.type,
          previewUrl: payload.previewUrl || w.getRuntimeMediaPreviewUrl?.(projectId, payload.content) || null,
        };
        const imported = await importMedia(projectId, source, { x: point.worldX, y: point.worldY }, 'content-drop');
        assertSameProject(projectId, () => get().currentProjectId(), 'content drop');
        const at = w.constrainNodeToViewport(point.worldX, point.worldY, imported.width, imported.height);
        const node = w.createRenderableImportedNode(imported, at.x, at.y, payload.nodeName, payload.promptText);
        Object.assign(node, {
          generationModelId: payload.modelId,
          generationRequestModelId: payload.requestModelId,
          generationActualModelId: payload.actualModelId,
          historyModelUnavailable: payload.historyModelUnavailable,
        });
        for (const k of ['generationModelId', 'generationRequestModelId', 'generationActualModelId', 'historyModelUnavailable']) if (node[k] === undefined) delete node[k];
        return { nodes: [node] };
      },
      { errorMessage: w.t('mediaImportFailed') },
    );
    return !!inserted;
  }

  async function dropPayload(text: string, clientX: number, clientY: number, source: PayloadSource): Promise<boolean> {
    const w = get();
    try {
      const payload = parseItemPayload(text);
      const preferred = w.resolveCanvasPoint(clientX, clientY);
      const last = w.lastCanvasPointer?.() ?? null;
      const remembered = last ? w.resolveCanvasPoint(last.x, last.y) : null;
      const point = resolveDropPoint({
        clientX,
        clientY,
        preferredDropPoint: preferred,
        rememberedDropPoint: remembered,
        rememberedClientPoint: last,
        fallbackCenter: getCanvasScreenCenter(),
      });
      const name = payload.nodeName || payload.type;
      const details = (insertResult: string) =>
        w.logDetails({ origin: 'custom-payload', fileName: name, assetId: payload.assetId ?? null, payloadSource: source, isDropPointInsideCanvas: point.isInsideCanvas, insertResult });
      if (await dropItemAtPoint(payload, point.x, point.y)) {
        logInfo('drag-import', `Custom payload drop import succeeded: ${name}`, details('success'));
        w.clearDraggingPayload?.();
        return true;
      }
      logWarn('drag-import', 'Custom payload drop could not resolve a valid insert point', details('failed'));
      w.showToast(w.t('mediaImportFailed'));
      return false;
    } catch (error) {
      logError('drag-import', 'Custom payload drop import failed', w.logDetails({ origin: 'custom-payload', fileName: 'payload', payloadSource: source, insertResult: 'failed', error }));
      console.error('Custom payload drop import failed:', error);
      w.showToast(w.t('mediaImportFailed'));
      w.clearDraggingPayload?.();
      return false;
    }
  }

  async function dropFiles(files: File[], clientX: number, clientY: number, source: PayloadSource): Promise<boolean> {
    const w = get();
    const point = w.resolveCanvasPoint(clientX, clientY);
    let target: { x: number; y: number };
    let inside: boolean;
    if (point?.isInsideCanvas) {
      target = { x: point.worldX, y: point.worldY };
      inside = true;
    } else if (source === 'files') {
      target = w.getViewportCenterWorld();
      inside = false;
    } else {
      logWarn('drag-import', 'Window drop ignored because drop point is outside canvas', w.logDetails({ origin: 'window-drop', fileName: files[0]?.name || 'batch', payloadSource: source || 'files', isDropPointInsideCanvas: false, insertResult: 'failed' }));
      return false;
    }
    const fail = (error: unknown) => {
      logError('drag-import', 'Window drop import failed', w.logDetails({ origin: 'window-drop', fileName: 'batch', payloadSource: source, insertResult: 'failed', error }));
      console.error('Window drop import failed:', error);
      w.showToast(mediaMessage(error));
      w.clearDraggingPayload?.();
      return false;
    };
    try {
      const kept = filterImportableFiles(files);
      if (!kept.length) {
        w.showToast(w.t('mediaImportUnsupported'));
        return false;
      }
      const projectId = w.currentProjectId();
      const docs: { file: File; at: { x: number; y: number } }[] = [];
      const media: { file: File; node: CanvasNodeRecord; preview: string }[] = [];
      let previewError: unknown = null;
      const made: CanvasNodeRecord[] = [];
      for (const [i, file] of kept.entries()) {
        const at = dropGridOffset(i, kept.length, target.x, target.y);
        if (isTextDocumentFile(file)) {
          docs.push({ file, at });
          continue;
        }
        try {
          const preview = (w.localPreview ?? createLocalMediaPreview)(file);
          const pos = w.constrainNodeToViewport(at.x, at.y, preview.width, preview.height);
          const name = nextNodeName([...w.nodes(), ...made], preview.type);
          const node = createMediaNode(preview as unknown as Parameters<typeof createMediaNode>[0], pos.x, pos.y, w.sizes.nodeWidth, w.sizes.nodeHeight, w.sizes.audioHeight, name);
          made.push(node);
          media.push({ file, node, preview: preview.relativePath });
        } catch (error) {
          previewError ??= error;
          logError('drag-import', `Window drop import failed: ${file.name}`, w.logDetails({ origin: 'window-drop', fileName: file.name, payloadSource: source, isDropPointInsideCanvas: inside, insertResult: 'failed', error }));
        }
      }
      if (made.length) {
        const inserted = await w.commitGraphInsertSafely('insert window drop batch', () => ({ nodes: made, selectedIds: made.map((n) => n.id) }), {
          errorMessage: '创建节点失败',
          suppressToast: true,
        });
        if (!inserted) return false;
        for (const m of media) void importInBackground(m, projectId, target, source, inside);
      }
      if (docs.length) void insertDocuments(docs, projectId);
      if (previewError) w.showToast(mediaMessage(previewError));
      if (made.length) w.clearDraggingPayload?.();
      return made.length > 0 || docs.length > 0;
    } catch (error) {
      return fail(error);
    }
  }

  async function importInBackground(
    m: { file: File; node: CanvasNodeRecord; preview: string },
    projectId: string,
    target: { x: number; y: number },
    source: PayloadSource,
    inside: boolean,
  ) {
    const w = get();
    try {
      const imported = await importMedia(projectId, { kind: 'file', file: m.file }, target, 'window-drop-background', { localFirst: true });
      const now = get();
      if (now.currentProjectId() !== projectId) {
        logWarn('drag-import', `Background import completed after project switch: ${m.file.name}`, { projectId, nodeId: m.node.id });
        return;
      }
      const built = now.createRenderableImportedNode(imported, m.node.x, m.node.y, stripExtension(m.file.name));
      now.setNodes((prev) =>
        prev.map((n) => {
          if (n.id !== m.node.id) return n;
          const next: CanvasNodeRecord = { ...n };
          for (const k of ['content', 'width', 'height', 'aspectRatio', 'mediaSizeBytes', 'mediaMimeType', 'previewStatus']) {
            if (built[k] === undefined) delete next[k];
            else next[k] = built[k];
          }
          delete next.autoFitImageOnLoad;
          return next;
        }),
      );
      logInfo(
        'drag-import',
        `Window drop background import succeeded: ${m.file.name}`,
        now.logDetails({
          origin: 'window-drop',
          fileName: m.file.name,
          relativePath: imported.relativePath,
          resolvedUrl: imported.resolvedUrl,
          previewUrl: imported.previewUrl,
          probeResult: imported.renderProbe ?? null,
          payloadSource: source,
          isDropPointInsideCanvas: inside,
          insertResult: 'success',
        }),
      );
      if (m.preview.startsWith('blob:')) setTimeout(() => revokeObjectUrl(m.preview), 1000);
    } catch (error) {
      logError('drag-import', `Window drop background import failed: ${m.file.name}`, w.logDetails({ origin: 'window-drop', fileName: m.file.name, payloadSource: source, insertResult: 'failed', error }));
      w.showToast(`${mediaMessage(error)}${backgroundRetryHint}`);
    }
  }

  async function insertDocuments(docs: { file: File; at: { x: number; y: number } }[], projectId: string) {
    const read = get().readDocument ?? (async (f: File) => new Uint8Array(await f.arrayBuffer()));
    const results = await Promise.allSettled(
      docs.map(async ({ file, at }) => {
        const text = await readTextNodeUploadContent(file.name, await read(file));
        return createTextNode(text, at.x, at.y, stripExtension(file.name));
      }),
    );
    const w = get();
    const nodes = results.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
    const firstFailure = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (nodes.length && w.currentProjectId() === projectId) {
      await w.commitGraphInsertSafely('insert window drop text batch', () => ({ nodes, selectedIds: nodes.map((n) => n.id) }), {
        errorMessage: '创建文本节点失败',
        suppressToast: true,
      });
    }
    if (firstFailure) w.showToast(mediaMessage(firstFailure.reason));
  }

  async function handleCanvasDrop(files: File[], clientX: number, clientY: number, payload?: string | null, source?: PayloadSource | null): Promise<boolean> {
    if (payload) return dropPayload(payload, clientX, clientY, source ?? 'dataTransfer');
    return dropFiles(files ?? [], clientX, clientY, source ?? 'files');
  }

  async function insertAssetAtViewportCenter(asset: LibraryAssetLike): Promise<boolean> {
    const w = get();
    const p = w.getViewportCenterWorld();
    if (asset.type === 'text') {
      const at = w.constrainNodeToViewport(p.x, p.y, w.sizes.nodeWidth, w.sizes.nodeHeight);
      return !!(await w.commitGraphInsertSafely('insert asset text node', () => ({
        nodes: [createTextNode(asset.data, at.x, at.y, stripExtension(asset.name ?? ''), asset.prompt)],
      })));
    }
    const projectId = w.currentProjectId();
    let failure: unknown = null;
    const inserted = await w.commitGraphInsertSafely(
      'insert asset media node',
      async () => {
        const imported = await importMedia(
          projectId,
          { kind: 'content', content: asset.data, name: asset.name, type: asset.type, previewUrl: w.getRuntimeMediaPreviewUrl?.(projectId, asset.data) ?? null },
          p,
          'asset-insert',
        );
        assertSameProject(projectId, () => get().currentProjectId(), 'asset insert');
        const at = w.constrainNodeToViewport(p.x, p.y, imported.width, imported.height);
        return { nodes: [w.createRenderableImportedNode(imported, at.x, at.y, asset.name, asset.prompt)] };
      },
      { errorMessage: '插入素材失败', onError: (e) => (failure = e) },
    );
    if (!inserted) throw failure ?? new Error('插入素材失败');
    return true;
  }

  /** The guarded insert used by the library's insert buttons and its detail dialog. */
  function runAssetInsert(asset: LibraryAssetLike, label: 'asset insert' | 'asset detail insert' = 'asset insert') {
    const w = get();
    return w.runGuarded(label, () => insertAssetAtViewportCenter(asset), {
      suppressToast: true,
      onError: (e) => w.showToast(asset.type === 'text' ? w.t('mediaImportReadFailed') : mediaMessage(e)),
    });
  }

  async function applyHistoryItemToCanvas(item: HistoryItem): Promise<boolean> {
    const w = get();
    const kind = item.type === 'image' || item.type === 'video' || item.type === 'audio' ? item.type : 'text';
    const none = unavailable(item);
    if (kind === 'text') {
      const p = w.getViewportCenterWorld();
      return !!(await w.commitGraphInsertSafely(
        'apply history text',
        () => ({
          nodes: [
            {
              id: newNodeId(),
              type: 'text',
              x: p.x,
              y: p.y,
              content: item.content,
              promptText: item.promptText,
              generationModelId: item.modelId,
              generationRequestModelId: item.requestModelId,
              generationActualModelId: item.actualModelId,
              historyModelUnavailable: none,
            },
          ],
        }),
        { errorMessage: '插入历史文本失败' },
      ));
    }
    const projectId = w.currentProjectId();
    let preview = w.getRuntimeMediaPreviewUrl?.(projectId, item.content) ?? null;
    if (!preview && kind === 'video' && /^https?:/i.test(item.content)) {
      preview = await (w.videoPreviewUrl ?? getVideoPreviewUrl)(item.content).catch(() => null);
    }
    const center = getCanvasScreenCenter();
    const ok = await w.runGuarded(
      'history import',
      () =>
        dropItemAtPoint(
          {
            type: kind,
            content: item.content,
            previewUrl: preview ?? undefined,
            nodeName: item.nodeName,
            promptText: item.promptText,
            modelId: item.modelId,
            requestModelId: item.requestModelId,
            actualModelId: item.actualModelId,
            historyModelUnavailable: none,
          },
          center.x,
          center.y,
        ),
      { suppressToast: true, onError: (e) => w.showToast(mediaMessage(e)) },
    );
    return ok === true;
  }

  async function revealHistoryItem(item: HistoryItem): Promise<void> {
    const w = get();
    if (!(w.inDesktop ?? isDesktop)()) {
      w.showToast('网页版历史素材没有可定位的本地文件；它保存在当前浏览器或在线地址中');
      return;
    }
    if (item.type === 'text') {
      w.showToast('这是画布内的文字历史，没有独立素材文件');
      return;
    }
    const folder = (w.projectFolder ?? toAbsoluteStoragePath)(w.currentProjectId());
    const path = historyItemFilePath(item.content, folder);
    if (!path) {
      w.showToast('该记录引用在线或缓存素材，没有可在文件管理器中选中的本地原文件');
      return;
    }
    try {
      await (w.reveal ?? revealFileInFolder)(path);
    } catch (e) {
      w.showToast(messageOf(e) || '无法定位素材文件');
    }
  }

  return {
    handleCanvasDrop,
    dropItemAtPoint,
    getCanvasScreenCenter,
    insertAssetAtViewportCenter,
    runAssetInsert,
    applyHistoryItemToCanvas,
    revealHistoryItem,
  };
}

export type CanvasInserts = ReturnType<typeof createCanvasInserts>;
