// The workspace's handlers for media that node editors derive from a node: still
// frames, trimmed clips, derived pictures and pictures edited in place.
import { useMemo, useRef, type MutableRefObject } from 'react';
import { logWarn } from '../../shell/appLog';
import { putBrowserMedia, randomBase36 } from '../../store/media/browserMediaStore';
import { importMediaAsset, MediaImportError, type ImportedMedia } from '../../store/media/mediaImport';
import { aspectRatioLabel } from '../../store/media/mediaKinds';
import { resolveMediaUrlSafe } from '../../store/media/mediaRefs';
import { makeObjectUrl } from '../../store/media/objectUrls';
import { writeProjectAsset } from '../../store/projectFiles';
import { isFileStorageActive } from '../../store/storageLocation';
import { createMediaNode } from '../graph/factories';
import type { RuntimePreviewMedia } from '../../core/nodeApi';
import type { CanvasEdgeRecord, CanvasNodeRecord, HistoryItem } from '../graph/records';
import { createEdge } from '../interaction/edges';
import type { CommitGraphInsert } from '../insert/canvasInserts';
import { assertSameProject } from '../graph/projectBound';
import {
  applyEditedPicture,
  buildClipNode,
  buildDerivedImageNode,
  buildStillFrameNode,
  editedPictureFileName,
  isVideoSource,
  stillFrameAssetName,
  type DerivedImageInput,
  type PlacementContext,
  type StillFrame,
} from './derivedMedia';
import { trimVideoClip as defaultTrimVideoClip, type TrimDeps } from './trimVideo';

interface LibraryAssetInput {
  id: string;
  name: string;
  type: string;
  data: string;
  createdAt: number;
  projectId: string;
}

interface ImageComposite {
  blob: Blob;
  mimeType: string;
  width?: number;
  height?: number;
}

export interface DerivedMediaWorkspace {
  nodesRef: MutableRefObject<readonly CanvasNodeRecord[]>;
  currentProjectIdRef: MutableRefObject<string>;
  placement: () => Omit<PlacementContext, 'nodes'>;
  commitGraphInsertSafely: CommitGraphInsert;
  pushUndoSnapshot: () => void;
  setNodes: (update: (prev: readonly CanvasNodeRecord[]) => readonly CanvasNodeRecord[]) => void;
  updateEdges: (update: (prev: readonly CanvasEdgeRecord[]) => readonly CanvasEdgeRecord[]) => void;
  select: (ids: string[]) => void;
  setHistoryItems: (update: (prev: readonly HistoryItem[]) => readonly HistoryItem[]) => void;
  addLibraryAsset?: (asset: LibraryAssetInput) => void;
  registerRuntimeMediaPreview?: (projectId: string, media: RuntimePreviewMedia) => void;
  releaseRuntimeMediaPreview?: (projectId: string, reference: string) => void;
  showToast: (text: string) => void;
  trimVideoClip?: (projectId: string, content: string | undefined, start: number, end: number, deps?: TrimDeps) => ReturnType<typeof defaultTrimVideoClip>;
}

const maxHistory = 100;
const prepend = <T,>(list: readonly T[], ...items: T[]) => [...items, ...list].slice(0, maxHistory);

export function useDerivedMedia(workspace: DerivedMediaWorkspace) {
  const ws = useRef(workspace);
  ws.current = workspace;
  const commitCounts = useRef(new Map<string, number>());

  return useMemo(() => {
    const nodeById = (id: string) => ws.current.nodesRef.current.find((n) => n.id === id);
    const ctx = (): PlacementContext => ({ ...ws.current.placement(), nodes: ws.current.nodesRef.current });

    const onCreateStillFrame = async (nodeId: string, frame: StillFrame): Promise<boolean> => {
      const w = ws.current;
      const inserted = await w.commitGraphInsertSafely(
        'create image node from video still frame',
        async () => {
          const source = nodeById(nodeId);
          if (!isVideoSource(source)) return null;
          const name = stillFrameAssetName();
          const projectId = w.currentProjectIdRef.current;
          const content = isFileStorageActive() ? String(await writeProjectAsset(projectId, name, frame.dataUrl, 'image/png')) : frame.dataUrl;
          assertSameProject(projectId, () => ws.current.currentProjectIdRef.current, 'still frame');
          const node = buildStillFrameNode(nodeById(nodeId) ?? source, frame, content, ctx());
          return { nodes: [node], selectedIds: [source.id] };
        },
        { errorMessage: '静帧图片节点创建失败', suppressToast: true },
      );
      return !!inserted;
    };

    const onCreateVideoClip = async (nodeId: string, range: { startSeconds: number; endSeconds: number }): Promise<boolean> => {
      const w = ws.current;
      const projectId = w.currentProjectIdRef.current;
      const trim = w.trimVideoClip ?? defaultTrimVideoClip;
      const inserted = await w.commitGraphInsertSafely(
        'create trimmed video node',
        async () => {
          const source = nodeById(nodeId);
          if (!isVideoSource(source) || !source.content) return null;
          const clip = await trim(projectId, source.content, range.startSeconds, range.endSeconds);
          assertSameProject(projectId, () => ws.current.currentProjectIdRef.current, 'trimmed clip');
          // Placed beside the source where it stands now (it may have moved during the trim).
          const node = buildClipNode(nodeById(nodeId) ?? source, clip, ctx());
          return { nodes: [node], selectedIds: [node.id] };
        },
        { errorMessage: '视频片段生成失败' },
      );
      const node = inserted?.nodes[0];
      if (!node) return false;
      // A source deleted while the clip was cut gets no edge: it would dangle.
      if (nodeById(nodeId)) {
        w.updateEdges((prev) => (prev.some((e) => e.source === nodeId && e.target === node.id) ? prev : [...prev, createEdge({ id: nodeId }, 'right', node)]));
      }
      const now = Date.now();
      const clipPath = String(node.content);
      const name = node.name || '视频片段';
      w.setHistoryItems((prev) => prepend(prev, { id: String(now), timestamp: now, type: 'video', content: clipPath, nodeName: name }));
      w.addLibraryAsset?.({ id: `asset_${now}_${randomBase36(4)}`, name, type: 'video', data: clipPath, createdAt: now, projectId });
      w.showToast('视频片段已生成新节点');
      return true;
    };

    const onCreateDerivedImage = (nodeId: string, input: DerivedImageInput): boolean => {
      const w = ws.current;
      const source = nodeById(nodeId);
      const node = buildDerivedImageNode(source, input, ctx());
      if (!source || !node) return false;
      w.pushUndoSnapshot();
      const nextNodes = [...w.nodesRef.current, node];
      w.nodesRef.current = nextNodes;
      w.setNodes(() => nextNodes);
      w.updateEdges((prev) => [...prev, createEdge(source, 'right', node)]);
      w.select([node.id]);
      return true;
    };

    const onCommitImageComposite = async (nodeId: string, edit: ImageComposite): Promise<boolean> => {
      const w = ws.current;
      const node = nodeById(nodeId);
      if (!node || node.type !== 'image' || !edit?.blob || !String(edit.blob.type).startsWith('image/')) return false;
      const now = Date.now();
      const projectId = w.currentProjectIdRef.current;
      const count = (commitCounts.current.get(nodeId) ?? 0) + 1;
      commitCounts.current.set(nodeId, count);
      const fileName = editedPictureFileName(node.name, now);
      const mimeType = edit.mimeType || edit.blob.type;
      const reference = await putBrowserMedia(edit.blob, fileName, mimeType);
      const stale = () => w.currentProjectIdRef.current !== projectId || commitCounts.current.get(nodeId) !== count;
      if (stale()) return false;
      const blobUrl = makeObjectUrl(edit.blob);
      const ratio = aspectRatioLabel(edit.width, edit.height);
      w.registerRuntimeMediaPreview?.(projectId, {
        type: 'image',
        relativePath: reference,
        resolvedUrl: blobUrl,
        previewUrl: blobUrl,
        renderProbe: 'preview',
      });
      const baseName = node.name || '图片节点';
      const editedId = `history_${now}_edited`;
      const entries: HistoryItem[] = [];
      entries.push({ id: editedId, type: 'image', content: reference, nodeName: `${baseName} · 已编辑`, promptText: node.promptText, timestamp: now + 1 });
      if (node.content) {
        entries.push({ id: `history_${now}_before`, type: 'image', content: node.content, nodeName: `${baseName} · 编辑前`, promptText: node.promptText, timestamp: now });
      }
      w.setHistoryItems((prev) => prepend(prev, ...entries));
      w.setNodes((prev) => prev.map((n) => (n.id === nodeId ? applyEditedPicture(n, { reference, mimeType, sizeBytes: edit.blob.size, aspectRatio: ratio }) : n)));

      const file = new File([edit.blob], fileName, { type: mimeType, lastModified: now });
      void importMediaAsset(projectId, { kind: 'file', file }, { localFirst: true }).then(
        (imported) => {
          if (stale()) return;
          w.registerRuntimeMediaPreview?.(projectId, imported);
          w.setNodes((prev) =>
            prev.map((n) =>
              n.id === nodeId && n.content === reference
                ? {
                    ...n,
                    content: imported.relativePath,
                    mediaMimeType: imported.mimeType,
                    mediaSizeBytes: imported.sizeBytes,
                    previewStatus: imported.previewStatus,
                    aspectRatio: imported.aspectRatio ?? ratio,
                  }
                : n,
            ),
          );
          w.setHistoryItems((prev) => prev.map((h) => (h.id === editedId && h.content === reference ? { ...h, content: imported.relativePath } : h)));
          // The quick address goes once the views show the stored copy.
          w.releaseRuntimeMediaPreview?.(projectId, reference);
        },
        (error) => {
          logWarn('general', 'Edited image cloud persistence failed; keeping browser-local result', error);
          w.showToast('编辑结果已显示并保存在当前浏览器；云端保存失败，请稍后重试');
        },
      );
      return true;
    };

    return { onCreateStillFrame, onCreateVideoClip, onCreateDerivedImage, onCommitImageComposite };
  }, []);
}

/** An imported media item as a canvas node; raises when it cannot be displayed. */
export function makeRenderableImportedNode(
  projectId: string,
  sizes: { nodeWidth: number; nodeHeight: number; audioHeight: number },
  register: ((projectId: string, media: RuntimePreviewMedia) => void) | undefined,
) {
  return (media: ImportedMedia, x: number, y: number, name?: string, promptText?: string): CanvasNodeRecord => {
    if (!media.previewUrl && !media.resolvedUrl && !resolveMediaUrlSafe(projectId, media.relativePath)) {
      throw new MediaImportError('asset-resolve-failed', `Imported asset is not renderable: ${name || media.name}`);
    }
    register?.(projectId, media);
    return createMediaNode(media as unknown as Parameters<typeof createMediaNode>[0], x, y, sizes.nodeWidth, sizes.nodeHeight, sizes.audioHeight, name, promptText);
  };
}
