// Downloading a node's media: through the workspace's export when it offers one, else
// through a link. Only web, blob and data addresses are ever offered to a link.
import { safeFileStem } from '../../core/fileNames';
import type { CanvasNodeRecord } from '../../core/records';

type DownloadKind = 'image' | 'video' | 'audio';

export const unsupportedDownloadText = '无法下载：媒体地址不受支持';

const extensionOf = (kind: DownloadKind) => (kind === 'video' ? 'mp4' : kind === 'audio' ? 'mp3' : 'png');

export const downloadFileName = (name: unknown, kind: DownloadKind) => `${safeFileStem(typeof name === 'string' ? name : '', kind)}.${extensionOf(kind)}`;

function dataUrlBlob(url: string): Blob | null {
  const comma = url.indexOf(',');
  if (comma < 0) return null;
  const type = /^data:([^;,]*)/.exec(url)?.[1] || 'application/octet-stream';
  const payload = url.slice(comma + 1);
  try {
    const bytes = /;base64$/i.test(url.slice(0, comma)) ? Uint8Array.from(atob(payload), (c) => c.charCodeAt(0)) : new TextEncoder().encode(decodeURIComponent(payload));
    return new Blob([bytes], { type });
  } catch {
    return null;
  }
}

function clickLink(href: string, fileName: string, newTab: boolean) {
  const a = document.createElement('a');
  a.href = href;
  a.download = fileName;
  if (newTab) {
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
  }
  document.body.append(a);
  a.click();
  a.remove();
}

interface DownloadHost {
  onDownloadNode?: (node: CanvasNodeRecord, address?: string) => void;
  showToast?: (text: string) => void;
}

/** The one download path of a node's media (toolbar, workbench). */
export function downloadNodeMedia(node: CanvasNodeRecord, address: string, kind: DownloadKind, host: DownloadHost): void {
  const url = String(address ?? '').trim();
  if (!url) return;
  if (host.onDownloadNode) {
    host.onDownloadNode({ ...node, type: kind }, url);
    return;
  }
  const fileName = downloadFileName(node.name, kind);
  if (/^data:/i.test(url)) {
    const blob = dataUrlBlob(url);
    if (!blob) return host.showToast?.(unsupportedDownloadText);
    const objectUrl = URL.createObjectURL(blob);
    clickLink(objectUrl, fileName, false);
    URL.revokeObjectURL(objectUrl);
    return;
  }
  if (/^(https?:\/\/|blob:)/i.test(url)) return clickLink(url, fileName, true);
  host.showToast?.(unsupportedDownloadText);
}
