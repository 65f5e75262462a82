// The rules of a node upload: the kind's refusal of a file as an import error, the texts of
// the import errors, and the node patches of an upload and of its undoing.
import { registeredNodeKind } from '../../core/nodeKinds';
import type { CanvasNodeRecord } from '../../core/records';
import { mediaNodeSize } from '../../store/media/mediaNodeSize';
import { type FileLike } from '../../store/library/fileKinds';
import { mediaImportTextKey } from '../../shell/useToast';
import { MediaImportError } from '../../shell/mediaImportError';

type Translate = (key: string) => string;

export const unsupportedUpload = (t: Translate) => new MediaImportError('unsupported-media', t('mediaImportUnsupported'));

/** Throws the import error of the first rule the file breaks for a node of `type`. */
export function checkNodeUpload(type: string, file: FileLike & { size: number }, t: Translate): void {
  // What a kind takes is its own: a stored type (a drawing) takes nothing.
  const refuse = registeredNodeKind(type)?.capabilities.upload?.refuse;
  const code = refuse ? refuse(file) : 'unsupported-media';
  if (code) throw new MediaImportError(code, t(mediaImportTextKey(new MediaImportError(code, ''))));
}

/** The user's text for a failed upload, by the error's import code. */
export function getNodeImportErrorMessage(error: unknown, t: Translate): string {
  return t(mediaImportTextKey(error));
}

interface UploadedMedia {
  type: string;
  aspectRatio?: string;
  width?: number;
  height?: number;
  sizeBytes?: number;
  mimeType?: string;
  previewStatus?: string;
}

export interface NodeUploadSizes {
  nodeWidth: number;
  nodeHeight: number;
  audioHeight: number;
}

/** The fields an upload writes besides the content; undefined members are removed. */
export function uploadPatch(nodeType: string, media: UploadedMedia, sizes: NodeUploadSizes): Partial<CanvasNodeRecord> {
  const size = mediaNodeSize(media, sizes.nodeWidth, sizes.nodeHeight, sizes.audioHeight);
  const picture = nodeType === 'image' || nodeType === 'video';
  return {
    width: size.width,
    height: size.height,
    aspectRatio: media.aspectRatio,
    mediaSizeBytes: media.sizeBytes,
    mediaMimeType: media.mimeType,
    previewStatus: media.previewStatus,
    mediaCertificationStatus: picture ? 'unverified' : undefined,
    mediaCertificationAssetId: undefined,
    mediaCertificationProvider: undefined,
    mediaCertificationMessage: undefined,
    autoFitImageOnLoad: nodeType === 'image' ? true : undefined,
  };
}

const restoredFields = [
  'content',
  'width',
  'height',
  'aspectRatio',
  'mediaSizeBytes',
  'mediaMimeType',
  'previewStatus',
  'mediaCertificationStatus',
  'mediaCertificationAssetId',
  'mediaCertificationProvider',
  'mediaCertificationMessage',
  'autoFitImageOnLoad',
] as const;

/** The patch that puts back what an upload changed (absent fields stay absent). */
export function restorePatch(node: CanvasNodeRecord): Partial<CanvasNodeRecord> {
  const patch: Partial<CanvasNodeRecord> = {};
  for (const key of restoredFields) patch[key] = node[key] as never;
  return patch;
}

/** The history entry's name: the node's, else the type's default node name. */
export function uploadHistoryName(node: CanvasNodeRecord, t: Translate): string {
  if (typeof node.name === 'string' && node.name) return node.name;
  return node.type === 'image' ? t('imageNode') : node.type === 'video' ? '视频节点' : '音频节点';
}
