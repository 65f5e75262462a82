// A node's upload: a text document becomes its text; a picture, video or sound shows at
// once from a temporary address, is imported into the project in the background and then
// replaces the node's media. Only the latest upload of the node, with its project still
// open, applies its result; when that one fails, or its project was closed meanwhile, the
// node gets its previous media back.
import { useCallback, useEffect, useRef } from 'react';
import type { RuntimePreviewMedia } from '../../core/nodeApi';
import { registeredNodeKind } from '../../core/nodeKinds';
import type { CanvasNodeRecord, HistoryItem } from '../../core/records';
import { extractDocumentText } from '../../store/library/fileKinds';
import { createLocalMediaPreview, importMediaAsset } from '../../store/media/mediaImport';
import { checkNodeUpload, getNodeImportErrorMessage, restorePatch, unsupportedUpload, uploadHistoryName, uploadPatch, type NodeUploadSizes } from './uploadRules';
import { revokeObjectUrl } from '../../store/media/objectUrls';

const uploadImportLabel = 'node-upload-background';
const previewRevokeDelayMs = 1000;

interface NodeMediaImportOptions extends NodeUploadSizes {
  node: CanvasNodeRecord;
  currentProjectId: string;
  t: (key: string) => string;
  onContentChange: (content: string) => void;
  onHistoryAdd: (entry: Omit<HistoryItem, 'id' | 'timestamp'>) => void;
  onUpdateNode: (patch: Partial<CanvasNodeRecord>) => void;
  onRegisterRuntimePreview: (media: RuntimePreviewMedia) => void;
  /** Whether the node is still in the open graph; its view may be gone while it is (scrolled out of view). */
  nodeExists?: () => boolean;
  /** The project open now (the view's own may be stale once it is gone). */
  getProjectId?: () => string;
}

/** Per node id: the number of its latest upload, and what it showed before its pending uploads. */
const uploadSequence = new Map<string, number>();
const beforeUploads = new Map<string, Partial<CanvasNodeRecord>>();
/** Per project and node: an upload whose project was closed before it ended. That project
 * was saved with the temporary address, which dies with the upload; the node gets back
 * what it showed before when its project is open again. */
const closedUploads = new Map<string, { preview: string; before: Partial<CanvasNodeRecord> }>();
const closedKey = (projectId: string, nodeId: string) => `${projectId}\n${nodeId}`;

const revoke = (url: string) => {
  if (url.startsWith('blob:')) revokeObjectUrl(url);
};

export function useNodeMediaImport(options: NodeMediaImportOptions) {
  const latest = useRef(options);
  latest.current = options;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    const o = latest.current;
    const key = closedKey(o.currentProjectId, o.node.id);
    const left = closedUploads.get(key);
    if (!left) return;
    closedUploads.delete(key);
    if (o.node.content === left.preview) o.onUpdateNode(left.before);
  }, [options.currentProjectId, options.node.id]);

  const handleNodeUpload = useCallback(async (file: File) => {
    const o = latest.current;
    const { node, t } = o;
    checkNodeUpload(node.type, file, t);
    if (registeredNodeKind(node.type)?.capabilities.upload?.readsText) {
      const text = await extractDocumentText(file.name, await file.arrayBuffer());
      o.onContentChange(text);
      return;
    }
    if (node.type !== 'image' && node.type !== 'video' && node.type !== 'audio') throw unsupportedUpload(t);

    const nodeId = node.id;
    const projectId = o.currentProjectId;
    const sequence = (uploadSequence.get(nodeId) ?? 0) + 1;
    uploadSequence.set(nodeId, sequence);
    // What the node showed before the first of its pending uploads.
    if (!beforeUploads.has(nodeId)) beforeUploads.set(nodeId, restorePatch(node));
    const preview = createLocalMediaPreview(file);
    const isLatest = () => {
      const newest = uploadSequence.get(nodeId) === sequence;
      const o = latest.current;
      const present = o.nodeExists ? o.nodeExists() : mounted.current;
      const open = (o.getProjectId?.() ?? o.currentProjectId) === projectId;
      const same = present && open && o.node.id === nodeId;
      // The newest upload of a node that is gone or whose project closed leaves nothing behind.
      if (newest && !same) {
        const before = beforeUploads.get(nodeId);
        if (!open && before) closedUploads.set(closedKey(projectId, nodeId), { preview: preview.relativePath, before });
        beforeUploads.delete(nodeId);
      }
      return newest && same;
    };

    o.onContentChange(preview.relativePath);
    o.onUpdateNode(uploadPatch(node.type, preview, o));

    let imported;
    try {
      imported = await importMediaAsset(projectId, { kind: 'file', file }, undefined, uploadImportLabel, { localFirst: true });
    } catch (error) {
      revoke(preview.relativePath);
      if (!isLatest()) return;
      // The temporary address dies with the program: the previous media come back.
      const before = beforeUploads.get(nodeId);
      beforeUploads.delete(nodeId);
      if (before) latest.current.onUpdateNode(before);
      throw error;
    }
    if (!isLatest()) {
      revoke(preview.relativePath);
      return;
    }
    beforeUploads.delete(nodeId);
    const now = latest.current;
    now.onRegisterRuntimePreview(imported);
    now.onContentChange(imported.relativePath);
    now.onHistoryAdd({ type: now.node.type, content: imported.relativePath, nodeName: uploadHistoryName(now.node, now.t), promptText: now.node.promptText });
    now.onUpdateNode(uploadPatch(now.node.type, imported, now));
    window.setTimeout(() => revoke(preview.relativePath), previewRevokeDelayMs);
  }, []);

  const getImportErrorMessage = useCallback((error: unknown) => getNodeImportErrorMessage(error, latest.current.t), []);
  return { handleNodeUpload, getNodeImportErrorMessage: getImportErrorMessage };
}
