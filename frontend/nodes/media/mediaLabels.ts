// Labels of a node's media: file name, format, size, ratio, status, type and display name.
import { useMemo } from 'react';
import { nodeTypeFacts } from '../../core/nodeKinds';
import { readNumber, readString, type NodeRecordLike } from '../api/fields';

export interface NaturalSize {
  width: number;
  height: number;
}

type Lookup = (key: string) => string;

const isDataUrl = (s: string) => s.startsWith('data:');

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

export function imageFileName(node: NodeRecordLike, t: Lookup): string {
  const name = readString(node.name);
  if (name) return name;
  const content = readString(node.content);
  if (!content || isDataUrl(content)) return t('imageNode');
  const last = content.split(/[?#]/, 1)[0].split('/').pop() ?? '';
  return decodeSegment(last) || t('imageNode');
}

function subtypeLabel(mime: string): string {
  const sub = mime.split('/')[1] ?? '';
  if (!sub) return '';
  return sub.split('+')[0].replace(/^jpeg$/i, 'jpg').toUpperCase();
}

export function imageKind(node: NodeRecordLike, fileName: string): string {
  const mime = readString(node.mediaMimeType);
  if (mime && subtypeLabel(mime)) return subtypeLabel(mime);
  const content = readString(node.content);
  if (isDataUrl(content)) {
    const type = /^data:([^;,]+)/.exec(content)?.[1] ?? '';
    if (subtypeLabel(type)) return subtypeLabel(type);
  }
  const dot = fileName.lastIndexOf('.');
  if (dot >= 0 && dot < fileName.length - 1) return fileName.slice(dot + 1).toUpperCase();
  return '未知格式';
}

export function formatByteSize(bytes: number): string {
  if (bytes > 1048576) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

export function imageSizeLabel(node: NodeRecordLike): string {
  const size = readNumber(node.mediaSizeBytes);
  if (size !== undefined && size > 0) return formatByteSize(size);
  const content = readString(node.content);
  if (isDataUrl(content)) {
    const base64 = content.slice(content.indexOf(',') + 1);
    return formatByteSize(Math.round(base64.length * 0.75));
  }
  if (content.startsWith('assets/')) return '已导入，大小未知';
  return '未知';
}

const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));

export function imageRatioLabel(node: NodeRecordLike, natural: NaturalSize | null, t: Lookup): string {
  const w = Math.round(natural?.width || readNumber(node.width) || 0);
  const h = Math.round(natural?.height || readNumber(node.height) || 0);
  if (w > 0 && h > 0) {
    const d = gcd(w, h);
    return `${w / d}:${h / d}`;
  }
  return readString(node.aspectRatio) || t('autoFit');
}

interface StatusInputs {
  imageLoadFailed: boolean;
  videoLoadFailed: boolean;
  audioLoadFailed: boolean;
  isGenerating: boolean;
}

export function nodeStatusLabel(node: NodeRecordLike, s: StatusInputs, t: Lookup): string | null {
  const status = readString(node.generationStatus);
  if (status === 'failed') {
    const error = readString(node.generationError);
    return error.trim() ? `${t('genFailed')}: ${error}` : t('genFailed');
  }
  if (node.type === 'video' && status === 'success' && s.videoLoadFailed && readString(node.content)) return '生成完成';
  if (s.imageLoadFailed || s.videoLoadFailed || s.audioLoadFailed) return t('mediaImportPreviewUnavailable');
  if (node.previewStatus === 'degraded') return t('mediaImportMetadataFallback');
  if (s.isGenerating || status === 'pending') return t('genPending');
  return null;
}

/** The node's name word; a type without one reads as a text node. */
export function nodeTypeLabel(type: string, isDoodle: boolean): string {
  return nodeTypeFacts(isDoodle ? 'doodle' : type).nameWord ?? '文本节点';
}

/** What the header shows: a drawing's default name reads as its type. */
export function nodeDisplayName(node: NodeRecordLike, isDoodle: boolean, fileName: string): string {
  const typeLabel = nodeTypeLabel(node.type, isDoodle);
  const name = readString(node.name);
  if (isDoodle && (name.trim() === '图片节点' || name.trim() === 'Image')) return typeLabel;
  return name || fileName || typeLabel;
}

/** The generated-node flag: the node ran, or was made by, a generation. */
export const isGeneratedNode = (node: NodeRecordLike) =>
  !!(node.generationStatus || node.generationModelId || node.generationRequestModelId || node.generationRequestId);

interface NodeMediaInfo {
  imageFileName: string;
  imageKind: string;
  imageSizeLabel: string;
  imageRatioLabel: string;
  nodeStatusLabel: string | null;
}

export function useNodeMediaInfo(node: NodeRecordLike, imageNaturalSize: NaturalSize | null, status: StatusInputs, t: Lookup): NodeMediaInfo {
  const { name, content, mediaMimeType, mediaSizeBytes, width, height, aspectRatio, generationStatus, generationError, previewStatus, type } = node;
  const { imageLoadFailed, videoLoadFailed, audioLoadFailed, isGenerating } = status;
  return useMemo(() => {
    const fileName = imageFileName(node, t);
    return {
      imageFileName: fileName,
      imageKind: imageKind(node, fileName),
      imageSizeLabel: imageSizeLabel(node),
      imageRatioLabel: imageRatioLabel(node, imageNaturalSize, t),
      nodeStatusLabel: nodeStatusLabel(node, { imageLoadFailed, videoLoadFailed, audioLoadFailed, isGenerating }, t),
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the labels read only these fields of the record
  }, [name, content, mediaMimeType, mediaSizeBytes, width, height, aspectRatio, generationStatus, generationError, previewStatus, type, imageNaturalSize?.width, imageNaturalSize?.height, imageLoadFailed, videoLoadFailed, audioLoadFailed, isGenerating, t]);
}
