// Saving node media as files: names, extensions and types of the items, and the
// toasts that follow an export from its progress to its outcome.
import { registeredNodeKind } from '../../core/nodeKinds';
import { nextNodeName, normalizeNodeNames, safeFileStem } from '../graph/factories';
import type { CanvasNodeRecord } from '../graph/records';
import {
  batchFolderName,
  MediaExportCancelledError,
  type MediaExportItem,
  type MediaExportOptions,
  type MediaExportProgress,
  type MediaExportResult,
} from '../../store/media/mediaExport';

// A kind's own type: drawings and avatar videos are neither saved nor typed by their kind.
const ownKind = (type: string) => registeredNodeKind(type)?.capabilities;
const hasContent = (n: CanvasNodeRecord) => typeof n.content === 'string' && n.content !== '';

/** The file extension (no full stop) of a node's media. */
export function mediaFileExtension(node: Pick<CanvasNodeRecord, 'type' | 'content' | 'mediaMimeType'>): string {
  const facts = ownKind(node.type)?.download;
  if (facts?.extension) return facts.extension;
  const content = typeof node.content === 'string' ? node.content : '';
  const dataType = content.startsWith('data:') ? /^data:([^;,]*)/.exec(content)?.[1] : undefined;
  const mime = node.mediaMimeType || dataType || '';
  const subtype = (mime.split('/')[1] ?? '').split('+')[0].toLowerCase();
  if (subtype) {
    if (subtype === 'jpeg') return 'jpg';
    if (subtype === 'quicktime') return 'mov';
    if (subtype === 'mpeg') return facts?.mpegExtension ?? 'mpeg';
    return subtype;
  }
  const path = content.split(/[?#]/)[0];
  const dot = path.lastIndexOf('.');
  if (dot !== -1) {
    const ext = path.slice(dot + 1).toLowerCase();
    if (/^[a-z0-9]{2,5}$/.test(ext)) return ext;
  }
  return facts?.fallbackExtension ?? 'png';
}

const octetStream = /^(application|binary)\/octet-stream/i;

interface ContentResolvers {
  projectId: string;
  /** The runtime preview registered for the project and reference, if any. */
  runtimePreviewUrl: (reference: string) => string | null;
  /** The display address of a reference, if any. */
  displayUrl: (reference: string) => string | null;
}

/** Export items for the image, video and audio nodes with content, in list order. */
export function downloadItems(nodes: readonly CanvasNodeRecord[], r: ContentResolvers): MediaExportItem[] {
  const named = normalizeNodeNames(nodes);
  const seen = new Map<string, number>();
  const items: MediaExportItem[] = [];
  named.forEach((node, i) => {
    if (!hasContent(node) || !ownKind(node.type)?.media) return;
    const content = node.content as string;
    const base = safeFileStem(node.name ?? '', nextNodeName(named.slice(0, i), node.type));
    const count = (seen.get(base.toLowerCase()) ?? 0) + 1;
    seen.set(base.toLowerCase(), count);
    const stem = count === 1 ? base : `${base}-${count}`;
    const isProjectAsset = content.startsWith('assets/');
    const fixedType = ownKind(node.type)?.download?.mimeType;
    const mimeType = fixedType && (!node.mediaMimeType || octetStream.test(node.mediaMimeType)) ? fixedType : node.mediaMimeType;
    items.push({
      content: isProjectAsset ? content : (r.runtimePreviewUrl(content) ?? r.displayUrl(content) ?? content),
      fileName: `${stem}.${mediaFileExtension(node)}`,
      ...(mimeType ? { mimeType } : {}),
      ...(isProjectAsset ? { projectId: r.projectId } : {}),
    });
  });
  return items;
}

export function progressText(p: MediaExportProgress): string | null {
  if (p.phase === 'saving') return `正在保存：${p.fileName}`;
  if (p.phase !== 'transferring') return null;
  if (p.fromCache) return `正在读取本地预览：${p.fileName}`;
  const total = p.totalBytes ?? 0;
  if (!(total > 0)) return `正在下载：${p.fileName}`;
  const percent = Math.min(100, Math.round(((p.loadedBytes ?? 0) / total) * 100));
  return `正在下载：${p.fileName} ${Math.floor(percent / 25) * 25}%`;
}

export function outcomeText(result: MediaExportResult): string {
  const saved = result.savedPaths.length;
  if (result.failures.length) {
    const first = result.failures[0];
    const detail = first ? `${first.fileName}：${first.message}` : '未知错误';
    return `已保存 ${saved} 个，${result.failures.length} 个失败：${detail}`;
  }
  return result.delivery === 'browser-download' ? `已交给浏览器下载 ${saved} 个媒体文件` : `已保存 ${saved} 个媒体文件`;
}

function failureText(error: unknown): string {
  if (error instanceof MediaExportCancelledError || (error instanceof Error && error.name === 'MediaExportCancelledError')) return '已取消保存';
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message ? `下载失败：${message}` : '下载失败，请检查导出目录';
}

export interface DownloadDeps extends ContentResolvers {
  exportMediaFiles: (items: MediaExportItem[], folderName?: string, options?: MediaExportOptions) => Promise<MediaExportResult>;
  showToast: (text: string) => void;
}

/** The common download of a list of nodes; reports through toasts only. */
async function downloadNodeMedia(nodes: readonly CanvasNodeRecord[], folderLabel: string | undefined, deps: DownloadDeps): Promise<void> {
  const items = downloadItems(nodes, deps);
  if (!items.length) {
    deps.showToast('选中的节点没有可下载媒体');
    return;
  }
  deps.showToast(items.length >= 2 ? `正在准备 ${items.length} 个媒体文件…` : '正在准备媒体文件…');
  let last = '';
  try {
    const result = await deps.exportMediaFiles(items, folderLabel, {
      onProgress: (p) => {
        const text = progressText(p);
        if (text && text !== last) {
          last = text;
          deps.showToast(text);
        }
      },
    });
    deps.showToast(outcomeText(result));
  } catch (error) {
    deps.showToast(failureText(error));
  }
}

/** The selection's nodes with content, saved together in one batch folder. */
export function downloadSelection(
  nodes: readonly CanvasNodeRecord[],
  selectedIds: readonly string[],
  deps: DownloadDeps,
  now = new Date(),
): Promise<void> {
  const ids = new Set(selectedIds);
  const picked = nodes.filter((n) => ids.has(n.id) && hasContent(n));
  if (!picked.length) {
    deps.showToast('选中的节点没有可下载内容');
    return Promise.resolve();
  }
  return downloadNodeMedia(picked, batchFolderName(now), deps);
}

/** One node's media; a given address stands in for its content. */
export function downloadOne(node: CanvasNodeRecord, address: string | undefined, deps: DownloadDeps): Promise<void> {
  return downloadNodeMedia([address ? { ...node, content: address } : node], undefined, deps);
}
