// Saving media of nodes as ordinary files: into the export folder on the desktop,
// through the browser's pickers or as downloads in the browser build.
import { errorText } from '../../shell/ipc';
import { isDesktopBuild } from './build';
import { readMediaBytes } from './mediaRefs';
import { writeExportFile } from '../storageLocation';

export interface MediaExportItem {
  content: string;
  fileName: string;
  mimeType?: string;
  projectId?: string;
}

export type MediaExportPhase = 'preparing' | 'transferring' | 'saving' | 'complete';

export interface MediaExportProgress {
  phase: MediaExportPhase;
  fileName: string;
  itemIndex: number;
  itemCount: number;
  loadedBytes?: number;
  totalBytes?: number;
  fromCache?: boolean;
}

export interface MediaExportResult {
  savedPaths: string[];
  failures: { fileName: string; message: string }[];
  delivery: 'file-system' | 'browser-download' | 'desktop-folder';
}

export interface MediaExportOptions {
  onProgress?: (progress: MediaExportProgress) => void;
}

export class MediaExportCancelledError extends Error {
  constructor() {
    super('已取消保存');
    this.name = 'MediaExportCancelledError';
  }
}

export const defaultExportName = 'MivoAI-导出';

export function sanitizeExportName(name: string): string {
  const cleaned = String(name ?? '')
    .replace(/[\\/:*?"<>|]/g, '_')
    .replace(/\s+/g, ' ')
    .trim();
  // "." and ".." name no file of their own.
  return cleaned && !/^\.+$/.test(cleaned) ? cleaned : defaultExportName;
}

const mimeByExportExtension: Record<string, string> = {
  mp4: 'video/mp4', webm: 'video/webm', mp3: 'audio/mpeg', wav: 'audio/wav',
  jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', gif: 'image/gif',
};

const lowerExtension = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot === -1 ? '' : name.slice(dot + 1).toLowerCase();
};

export function exportMimeType(fileName: string, mimeType?: string): string {
  const given = (mimeType ?? '').split(';')[0].trim().toLowerCase();
  if (given && given !== 'application/octet-stream' && given !== 'binary/octet-stream') return given;
  return mimeByExportExtension[lowerExtension(fileName)] ?? 'image/png';
}

/** The name with "{sep}{n}" put before the extension (a leading "." is no extension). */
export function withNameSuffix(name: string, n: number, sep = '_'): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)}${sep}${n}${name.slice(dot)}` : `${name}${sep}${n}`;
}

export function batchFolderName(now = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `MivoAI-批量导出-${now.getFullYear()}${p(now.getMonth() + 1)}${p(now.getDate())}${p(now.getHours())}${p(now.getMinutes())}${p(now.getSeconds())}`;
}

export const batchIndexPrefix = (i: number) => `${String(i + 1).padStart(2, '0')}-`;

const messageOf = (e: unknown) => errorText(e);

async function exportDesktop(items: MediaExportItem[], folderName?: string): Promise<MediaExportResult> {
  const result: MediaExportResult = { savedPaths: [], failures: [], delivery: 'desktop-folder' };
  for (const [i, item] of items.entries()) {
    const name = sanitizeExportName(item.fileName);
    const relative = folderName ? `${sanitizeExportName(folderName)}/${batchIndexPrefix(i)}${name}` : name;
    try {
      const bytes = await readMediaBytes(item.content, item.projectId);
      result.savedPaths.push(await writeExportFile(relative, bytes));
    } catch (e) {
      result.failures.push({ fileName: name, message: messageOf(e) });
    }
  }
  return result;
}

// Minimal shapes of the File System Access API (not in the DOM typings).
interface WritableLike {
  write(data: Blob): Promise<void>;
  close(): Promise<void>;
  abort?(): Promise<void>;
}
interface FileHandleLike {
  name: string;
  createWritable(): Promise<WritableLike>;
}
interface DirHandleLike {
  getFileHandle(name: string, options?: { create?: boolean }): Promise<FileHandleLike>;
  getDirectoryHandle(name: string, options?: { create?: boolean }): Promise<DirHandleLike>;
}
interface PickerWindow {
  showSaveFilePicker?: (options: unknown) => Promise<FileHandleLike>;
  showDirectoryPicker?: (options: unknown) => Promise<DirHandleLike>;
}

const isAbort = (e: unknown) => e instanceof Error && e.name === 'AbortError';

async function fileExists(dir: DirHandleLike, name: string): Promise<boolean> {
  try {
    await dir.getFileHandle(name);
    return true;
  } catch (e) {
    if (e instanceof Error && (e.name === 'NotFoundError' || e.name === 'TypeMismatchError')) return e.name !== 'NotFoundError';
    throw e;
  }
}

async function pickExportTargets(items: MediaExportItem[], folderName?: string): Promise<FileHandleLike[] | null> {
  const w = window as unknown as PickerWindow;
  const activation = (navigator as { userActivation?: { isActive: boolean } }).userActivation;
  if (activation && !activation.isActive) return null;
  try {
    if (items.length === 1 && w.showSaveFilePicker) {
      const name = sanitizeExportName(items[0].fileName);
      const ext = lowerExtension(name);
      const handle = await w.showSaveFilePicker({
        suggestedName: name,
        types: [{ description: 'MivoAI 媒体文件', accept: { [exportMimeType(name, items[0].mimeType)]: ext ? [`.${ext}`] : [] } }],
      });
      return [handle];
    }
    if (items.length > 1 && w.showDirectoryPicker) {
      let dir = await w.showDirectoryPicker({ mode: 'readwrite' });
      if (folderName) dir = await dir.getDirectoryHandle(sanitizeExportName(folderName), { create: true });
      const taken = new Set<string>();
      const handles: FileHandleLike[] = [];
      for (const item of items) {
        const base = sanitizeExportName(item.fileName);
        // Never overwrite: skip names taken by this export or already in the folder.
        let name = base;
        for (let n = 2; taken.has(name) || (await fileExists(dir, name)); n++) name = withNameSuffix(base, n);
        taken.add(name);
        handles.push(await dir.getFileHandle(name, { create: true }));
      }
      return handles;
    }
  } catch (e) {
    if (isAbort(e)) throw new MediaExportCancelledError();
    return null;
  }
  return null;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
export const objectUrlLifetimeMs = 60_000;
export const browserItemPauseMs = 120;

async function exportBrowser(items: MediaExportItem[], folderName: string | undefined, options: MediaExportOptions) {
  const targets = items.length ? await pickExportTargets(items, folderName) : null;
  const result: MediaExportResult = { savedPaths: [], failures: [], delivery: targets ? 'file-system' : 'browser-download' };
  const report = options.onProgress ?? (() => undefined);
  const itemCount = items.length;
  for (const [itemIndex, item] of items.entries()) {
    const fileName = sanitizeExportName(item.fileName);
    const base = { fileName, itemIndex, itemCount };
    let objectUrl: string | null = null;
    report({ phase: 'preparing', ...base });
    try {
      const bytes = await readMediaBytes(item.content, item.projectId, {
        onProgress: (loadedBytes, totalBytes, fromCache) =>
          report({ phase: 'transferring', ...base, loadedBytes, totalBytes, fromCache }),
      });
      const blob = new Blob([bytes as BlobPart], { type: exportMimeType(fileName, item.mimeType) });
      report({ phase: 'saving', ...base, loadedBytes: blob.size, totalBytes: blob.size });
      const target = targets?.[itemIndex];
      if (target) {
        const stream = await target.createWritable();
        try {
          await stream.write(blob);
          await stream.close();
        } catch (e) {
          await stream.abort?.().catch(() => undefined);
          throw e;
        }
        result.savedPaths.push(target.name);
      } else {
        objectUrl = URL.createObjectURL(blob);
        const link = document.createElement('a');
        link.href = objectUrl;
        link.download = fileName;
        link.rel = 'noopener noreferrer';
        link.style.display = 'none';
        document.body.appendChild(link);
        link.click();
        link.remove();
        result.savedPaths.push(fileName);
      }
      report({ phase: 'complete', ...base, loadedBytes: blob.size, totalBytes: blob.size });
      await sleep(browserItemPauseMs);
    } catch (e) {
      result.failures.push({ fileName, message: messageOf(e) });
    } finally {
      const url = objectUrl;
      if (url) setTimeout(() => URL.revokeObjectURL(url), objectUrlLifetimeMs);
    }
  }
  return result;
}

export async function exportMediaFiles(
  items: MediaExportItem[],
  folderName?: string,
  options: MediaExportOptions = {},
): Promise<MediaExportResult> {
  const valid = items.filter((item) => item && item.content && item.fileName);
  return isDesktopBuild() ? exportDesktop(valid, folderName) : exportBrowser(valid, folderName, options);
}
