// Saving the current project as a `.mivo` file and opening one as a new project.
import { isDesktop } from '../shell/ipc';
import { readMediaBytes } from './media/mediaRefs';
import { deleteBrowserMedia, getBrowserMedia, isBrowserMediaRef, putBrowserMedia } from './media/browserMediaStore';
import {
  archiveMimeType,
  assetRefPrefix,
  encodeProjectArchive,
  isOpenedArchive,
  legacyKind,
  maxArchiveAssets,
  maxLegacyAssetBytes,
  maxLegacyFileBytes,
  parseProjectFileBlob,
  sanitizeAssetName,
  sanitizeProjectName,
  sliceArchiveAsset,
  type LegacyProjectAsset,
  type LegacyProjectFile,
  type MivoProjectPart,
  type ParsedProjectFile,
  type ProjectArchiveAsset,
} from './mivoFormat';
import { fsReadBytes, fsWriteBytes, openDialog, saveDialog } from './platformFs';
import { dataUrlToBytes, readProjectAssetBytes, writeProjectAsset } from './projectFiles';
import { normalizeProjectSnapshot, type CanvasSnapshot } from './snapshot';

const remoteMediaPattern = /^https?:\/\/.*\.(png|jpe?g|webp|gif|mp4|webm|mov|mp3|wav|m4a)(?=[?#]|$)/i;
const mediaDataUrl = /^data:(image|video|audio)\//i;

export const isRemoteMediaUrl = (value: string) => remoteMediaPattern.test(value);

export function isPackableMediaRef(value: string): boolean {
  return isBrowserMediaRef(value) || value.startsWith('assets/') || value.startsWith('blob:') || mediaDataUrl.test(value) || isRemoteMediaUrl(value);
}

const extensionMimeTypes: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  svg: 'image/svg+xml',
  bmp: 'image/bmp',
  mp4: 'video/mp4',
  webm: 'video/webm',
  mov: 'video/quicktime',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  m4a: 'audio/mp4',
  ogg: 'audio/ogg',
  aac: 'audio/aac',
  flac: 'audio/flac',
};

export function mimeTypeFromExtension(value: string): string {
  const dot = value.lastIndexOf('.');
  return (dot >= 0 && extensionMimeTypes[value.slice(dot + 1).toLowerCase()]) || 'application/octet-stream';
}

/** Text after the last "/" cut at the first "?", or the whole string when empty. */
export function mediaDisplayName(value: string): string {
  const tail = value.slice(value.lastIndexOf('/') + 1).split('?')[0];
  return tail || value;
}

const tailName = (value: string, fallback: string) => value.slice(value.lastIndexOf('/') + 1) || fallback;
const fetchedName = (value: string) => value.slice(value.lastIndexOf('/') + 1).split('?')[0] || 'asset';

export async function mapStringsDeep(value: unknown, visit: (s: string) => Promise<unknown>): Promise<unknown> {
  if (typeof value === 'string') return visit(value);
  if (Array.isArray(value)) return Promise.all(value.map((v) => mapStringsDeep(v, visit)));
  if (value && typeof value === 'object') {
    const entries = Object.entries(value as Record<string, unknown>);
    const mapped = await Promise.all(entries.map(([, v]) => mapStringsDeep(v, visit)));
    return Object.fromEntries(entries.map(([k], i) => [k, mapped[i]]));
  }
  return value;
}

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

interface DataUrlParts {
  mimeType: string;
  bytes: Uint8Array;
}

function decodeDataUrl(url: string): DataUrlParts | null {
  const comma = url.indexOf(',');
  if (comma < 0) return null;
  const meta = url.slice(5, comma);
  const mimeType = meta.split(/[;,]/)[0];
  try {
    if (/;base64$/i.test(meta)) return { mimeType, bytes: dataUrlToBytes(url) };
    return { mimeType, bytes: new TextEncoder().encode(decodeURIComponent(url.slice(comma + 1))) };
  } catch {
    return null;
  }
}

/** Media outside the project (remote, object and data URLs) through the shared reader; null when unreadable. */
export async function readLinkedMedia(value: string): Promise<Blob | null> {
  try {
    if (value.startsWith('blob:')) {
      const response = await fetch(value);
      return response.ok ? await response.blob() : null;
    }
    const bytes = await readMediaBytes(value);
    const type = mediaDataUrl.test(value) ? value.slice(5, value.search(/[;,]/)) : mimeTypeFromExtension(value.split(/[?#]/)[0]);
    return new Blob([bytes as BlobPart], { type });
  } catch {
    return null;
  }
}

interface LegacyMedium {
  bytes: Uint8Array;
  mimeType: string;
  name: string;
}

interface ArchiveMedium {
  blob: Blob;
  mimeType: string;
  name: string;
}

const tooLargeRemote = '远程素材超过工程文件上限（512 MB）';

export async function readMediaForLegacyFile(projectId: string, value: string): Promise<LegacyMedium | null> {
  if (isBrowserMediaRef(value)) {
    const blob = await getBrowserMedia(value);
    if (!blob) return null;
    if (blob.size > maxLegacyAssetBytes) throw new Error(`素材“${tailName(value, '未命名素材')}”超过工程文件上限（512 MB）`);
    return { bytes: new Uint8Array(await blob.arrayBuffer()), mimeType: blob.type || 'application/octet-stream', name: tailName(value, 'asset') };
  }
  if (value.startsWith('assets/')) {
    const bytes = await readProjectAssetBytes(projectId, value);
    return { bytes, mimeType: mimeTypeFromExtension(value), name: tailName(value, 'asset') };
  }
  if (value.startsWith('blob:') || isRemoteMediaUrl(value)) {
    const blob = await readLinkedMedia(value);
    if (!blob) return null;
    if (blob.size > maxLegacyAssetBytes) throw new Error(tooLargeRemote);
    return { bytes: new Uint8Array(await blob.arrayBuffer()), mimeType: blob.type || mimeTypeFromExtension(value), name: fetchedName(value) };
  }
  if (mediaDataUrl.test(value)) {
    const parts = decodeDataUrl(value);
    if (!parts) return null;
    if (parts.bytes.length > maxLegacyAssetBytes) throw new Error(tooLargeRemote);
    return { bytes: parts.bytes, mimeType: parts.mimeType, name: fetchedName(value) };
  }
  return null;
}

export async function readMediaForArchive(projectId: string, value: string): Promise<ArchiveMedium | null> {
  if (isBrowserMediaRef(value)) {
    const blob = await getBrowserMedia(value);
    return blob ? { blob, mimeType: blob.type || 'application/octet-stream', name: sanitizeAssetName(tailName(value, 'asset')) } : null;
  }
  if (value.startsWith('assets/')) {
    const mimeType = mimeTypeFromExtension(value);
    const bytes = await readProjectAssetBytes(projectId, value);
    return { blob: new Blob([bytes as BlobPart], { type: mimeType }), mimeType, name: sanitizeAssetName(tailName(value, 'asset')) };
  }
  if (value.startsWith('blob:') || isRemoteMediaUrl(value) || mediaDataUrl.test(value)) {
    const blob = await readLinkedMedia(value);
    return blob ? { blob, mimeType: blob.type || mimeTypeFromExtension(value), name: sanitizeAssetName(fetchedName(value)) } : null;
  }
  return null;
}

type Outcome = Promise<string>;

async function collect<M>(
  snapshot: unknown,
  read: (value: string) => Promise<M | null>,
  add: (medium: M, value: string) => string,
): Promise<MivoProjectPart['snapshot']> {
  const outcomes = new Map<string, Outcome>();
  const visit = (value: string): Outcome => {
    const known = outcomes.get(value);
    if (known) return known;
    const outcome = (async () => {
      const medium = await read(value);
      if (!medium) {
        if (isPackableMediaRef(value)) throw new Error(`无法读取工程素材“${mediaDisplayName(value)}”。请确认素材仍可打开后再保存工程。`);
        return value;
      }
      return add(medium, value);
    })();
    outcomes.set(value, outcome);
    return outcome;
  };
  return (await mapStringsDeep(normalizeProjectSnapshot(snapshot), visit)) as MivoProjectPart['snapshot'];
}

export async function buildLegacyProjectFile(projectId: string, projectName: string, snapshot: unknown): Promise<LegacyProjectFile> {
  const assets: LegacyProjectAsset[] = [];
  let total = 0;
  const mapped = await collect(snapshot, (v) => readMediaForLegacyFile(projectId, v), (medium, value) => {
    total += medium.bytes.length;
    if (total > maxLegacyAssetBytes) throw new Error('工程素材总量超过 512 MB，请先移除超大视频或拆分工程后再保存。');
    const id = `asset-${assets.length + 1}`;
    assets.push({ id, originalRef: value, name: medium.name, mimeType: medium.mimeType, base64: toBase64(medium.bytes) });
    return `${assetRefPrefix}${id}`;
  });
  return { kind: legacyKind, version: 1, createdAt: new Date().toISOString(), project: { name: sanitizeProjectName(projectName), snapshot: mapped }, assets };
}

export async function buildProjectArchive(projectId: string, projectName: string, snapshot: unknown): Promise<Blob> {
  const assets: (ProjectArchiveAsset & { blob: Blob })[] = [];
  const mapped = await collect(snapshot, (v) => readMediaForArchive(projectId, v), (medium) => {
    if (assets.length >= maxArchiveAssets) throw new Error('工程素材超过 10000 个，请拆分工程后再保存');
    const id = `asset-${assets.length + 1}`;
    assets.push({ id, name: medium.name, mimeType: medium.mimeType, byteLength: medium.blob.size, blob: medium.blob });
    return `${assetRefPrefix}${id}`;
  });
  return encodeProjectArchive(projectName, mapped, assets);
}

export const mivoFilters = [{ name: 'MivoAI 工程', extensions: ['mivo'] }];

export async function saveLegacyProjectFile(record: LegacyProjectFile): Promise<boolean> {
  const fileName = `${sanitizeProjectName(record.project.name)}.mivo`;
  const bytes = new TextEncoder().encode(JSON.stringify(record));
  if (bytes.length > maxLegacyFileBytes) throw new Error('工程文件超过 700 MB，请先移除超大素材或拆分工程。');
  const picked = await saveDialog({ title: '保存 MivoAI 工程', defaultPath: fileName, filters: mivoFilters });
  if (!picked) return false;
  // A name typed over the whole field keeps the ending the open dialog lists.
  const path = /\.mivo$/i.test(picked) ? picked : `${picked}.mivo`;
  await fsWriteBytes({ path }, bytes);
  return true;
}

interface SavePickerWindow {
  showSaveFilePicker?: (options: unknown) => Promise<{ createWritable(): Promise<{ write(b: Blob): Promise<void>; close(): Promise<void>; abort(): Promise<void> }> }>;
}

export async function saveArchiveBlob(fileName: string, blob: Blob): Promise<boolean> {
  const picker = (window as unknown as SavePickerWindow).showSaveFilePicker;
  if (picker) {
    let handle;
    try {
      handle = await picker.call(window, { suggestedName: fileName, types: [{ description: 'MivoAI 工程', accept: { [archiveMimeType]: ['.mivo'] } }] });
    } catch (error) {
      if ((error as { name?: string })?.name === 'AbortError') return false;
      throw error;
    }
    const stream = await handle.createWritable();
    try {
      await stream.write(blob);
      await stream.close();
    } catch (error) {
      await stream.abort().catch(() => undefined);
      throw error;
    }
    return true;
  }
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 30_000);
  return true;
}

export async function saveProjectFile(projectId: string, projectName: string, snapshot: CanvasSnapshot | unknown): Promise<boolean> {
  if (isDesktop()) return saveLegacyProjectFile(await buildLegacyProjectFile(projectId, projectName, snapshot));
  return saveArchiveBlob(`${sanitizeProjectName(projectName)}.mivo`, await buildProjectArchive(projectId, projectName, snapshot));
}

function pickBrowserFile(): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.mivo,application/json';
    input.style.display = 'none';
    input.addEventListener('change', () => {
      resolve(input.files?.[0] ?? null);
      input.remove();
    });
    input.addEventListener('cancel', () => {
      resolve(null);
      input.remove();
    });
    document.body.appendChild(input);
    input.click();
  });
}

export async function openProjectFile(): Promise<ParsedProjectFile | null> {
  let file: Blob | null;
  if (isDesktop()) {
    const picked = await openDialog({ title: '打开 MivoAI 工程', multiple: false, directory: false, filters: mivoFilters });
    const path = typeof picked === 'string' ? picked : Array.isArray(picked) && picked.length === 1 ? picked[0] : null;
    if (!path) return null;
    file = new Blob([(await fsReadBytes({ path })) as BlobPart]);
  } else {
    file = await pickBrowserFile();
  }
  return file ? parseProjectFileBlob(file) : null;
}

export async function restoreArchiveAssets(file: ParsedProjectFile, projectId: string): Promise<CanvasSnapshot> {
  const results = new Map<string, string>();
  const created: string[] = [];
  const desktop = isDesktop();
  try {
    for (const asset of file.assets) {
      const name = asset.name || asset.id;
      try {
        const bytes = isOpenedArchive(file)
          ? new Uint8Array(await sliceArchiveAsset(file, asset.id).arrayBuffer())
          : dataUrlToBytes((asset as LegacyProjectAsset).base64);
        let ref: string;
        if (desktop) {
          ref = String(await writeProjectAsset(projectId, asset.id, bytes, asset.mimeType));
        } else {
          ref = await putBrowserMedia(new Blob([bytes as BlobPart], { type: asset.mimeType }), asset.name, asset.mimeType);
          created.push(ref);
        }
        results.set(asset.id, ref);
      } catch {
        throw new Error(`无法恢复工程素材“${name}”`);
      }
    }
    const mapped = await mapStringsDeep(file.project.snapshot, async (value) => {
      if (!value.startsWith(assetRefPrefix)) return value;
      const ref = results.get(value.slice(assetRefPrefix.length));
      if (ref === undefined) throw new Error('工程文件存在无法恢复的素材引用');
      return ref;
    });
    return normalizeProjectSnapshot(mapped);
  } catch (error) {
    await Promise.all(created.map((ref) => deleteBrowserMedia(ref).catch(() => undefined)));
    throw error;
  }
}
