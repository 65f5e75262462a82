// Media import: where an imported file is kept, the render check, measuring, and
// the one error type of media import.
import { readExternalFile } from '../../shell/ipc';
import { browserMediaObjectUrl, isBrowserMediaRef, putBrowserMedia, randomBase36 } from './browserMediaStore';
import { isDesktopBuild } from './build';
import { isLocalMediaPathGranted } from './localMediaGrants';
import {
  aspectRatioLabel,
  defaultMediaNodeSize,
  mediaKindOf,
  mediaNodeSizeForPixels,
  mimeTypeOf,
  type MediaKind,
} from './mediaKinds';
import { resolveMediaUrl, resolveMediaUrlSafe } from './mediaRefs';
import { writeProjectAsset } from '../projectFiles';
import { MediaImportError, toMediaImportError } from '../../shell/mediaImportError';
import { playableMediaSource } from './playableMedia';
import { uploadCloudAsset } from './cloudUpload';
import { makeObjectUrl } from './objectUrls';

export { MediaImportError, toMediaImportError } from '../../shell/mediaImportError';
export type { MediaImportErrorCode } from '../../shell/mediaImportError';

export type MediaImportSource =
  | { kind: 'file'; file: File }
  | { kind: 'path'; path: string }
  | { kind: 'content'; content: string; name: string; type?: string; mimeType?: string; previewUrl?: string | null };

export interface ImportedMedia {
  type: MediaKind;
  relativePath: string;
  resolvedUrl: string;
  previewUrl: string | null;
  renderProbe: 'preview' | 'disk';
  mimeType: string;
  name: string;
  sizeBytes?: number;
  width: number;
  height: number;
  aspectRatio?: string;
  previewStatus: 'ready' | 'degraded';
}

export interface MediaImportOptions {
  localFirst?: boolean;
}

function assertSupportedMedia(kind: string, name: string, mimeType: string): asserts kind is MediaKind {
  if (kind !== 'image' && kind !== 'video' && kind !== 'audio') {
    throw new MediaImportError('unsupported-media', `Unsupported media: ${name || mimeType || 'unknown file'}`);
  }
}

function tryObjectUrl(blob: Blob): string | null {
  try {
    return makeObjectUrl(blob);
  } catch {
    return null;
  }
}

const importId = (prefix: string) => `${prefix}${Date.now()}_${randomBase36(6)}`;

export function createLocalMediaPreview(file: File): ImportedMedia {
  const name = file.name || 'untitled';
  const mimeType = mimeTypeOf(file.name, file.type);
  const type = mediaKindOf(file.name, mimeType);
  const url = tryObjectUrl(file);
  if (!url) throw new MediaImportError('source-read-failed', `Unable to create local preview: ${name}`);
  return {
    type,
    relativePath: url,
    resolvedUrl: url,
    previewUrl: url,
    renderProbe: 'preview',
    ...defaultMediaNodeSize(type),
    sizeBytes: file.size,
    mimeType,
    name,
    previewStatus: 'ready',
  };
}

function resolveFailure(url: string): MediaImportError {
  return new MediaImportError('asset-resolve-failed', `Unable to render media preview: ${url}`);
}

/** Resolves when a media element of the kind loads the URL. */
/** How long a video or audio probe waits for its first media event. */
export const mediaProbeTimeoutMs = 20000;

export function verifyMediaRenders(url: string, kind: string): Promise<void> {
  if (!url) return Promise.reject(new MediaImportError('asset-resolve-failed', 'Empty media URL'));
  return new Promise((resolve, reject) => {
    if (kind === 'image') {
      const img = new Image();
      img.onload = () => resolve();
      img.onerror = () => reject(resolveFailure(url));
      img.src = url;
      return;
    }
    const el = document.createElement(kind === 'audio' ? 'audio' : 'video');
    const { src, crossOrigin } = playableMediaSource(url);
    if (crossOrigin) el.crossOrigin = crossOrigin;
    el.preload = 'metadata';
    el.muted = true;
    if (el instanceof HTMLVideoElement) el.playsInline = true;
    let settled = false;
    // A source that never answers (no event at all) fails instead of holding the import.
    const timer = setTimeout(() => finish(false), mediaProbeTimeoutMs);
    const finish = (ok: boolean) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      for (const name of ['loadeddata', 'loadedmetadata', 'canplay', 'error']) el.removeEventListener(name, handlers[name]);
      el.removeAttribute('src');
      try {
        el.load();
      } catch {
        /* ignored */
      }
      if (ok) resolve();
      else reject(resolveFailure(url));
    };
    const handlers: Record<string, () => void> = {
      loadeddata: () => finish(true),
      loadedmetadata: () => finish(true),
      canplay: () => finish(true),
      error: () => finish(false),
    };
    for (const [name, fn] of Object.entries(handlers)) el.addEventListener(name, fn);
    try {
      el.src = src;
      el.load();
    } catch {
      finish(false);
    }
  });
}

function measurePixels(url: string, kind: MediaKind): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    if (kind === 'image') {
      const img = new Image();
      img.onload = () => resolve({ width: img.naturalWidth || 16, height: img.naturalHeight || 9 });
      img.onerror = () => reject(new Error(`Unable to load image: ${url}`));
      img.src = url;
      return;
    }
    const video = document.createElement('video');
    video.preload = 'metadata';
    video.muted = true;
    video.playsInline = true;
    video.onloadedmetadata = () => {
      const size = { width: video.videoWidth || 16, height: video.videoHeight || 9 };
      video.removeAttribute('src');
      video.load();
      resolve(size);
    };
    video.onerror = () => reject(new Error(`Unable to load video: ${url}`));
    video.src = url;
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
export const assetMeasureRetryDelaysMs = [120, 260, 520];

export async function probeMediaDimensions(
  url: string,
  kind: MediaKind,
  retry = false,
): Promise<{ width: number; height: number; aspectRatio?: string }> {
  if (kind === 'audio') return defaultMediaNodeSize('audio');
  const delays = retry ? assetMeasureRetryDelaysMs : [];
  for (let attemptNo = 0; ; attemptNo++) {
    try {
      const px = await measurePixels(url, kind);
      return { ...mediaNodeSizeForPixels(kind, px.width, px.height), aspectRatio: aspectRatioLabel(px.width, px.height) };
    } catch (e) {
      if (attemptNo >= delays.length) throw e;
      await sleep(delays[attemptNo]);
    }
  }
}

interface Stored {
  ref: string;
  preview: string | null;
  name: string;
  mimeType: string;
  kind: MediaKind;
  size?: number;
}

async function storeFile(projectId: string, file: File, options: MediaImportOptions): Promise<Stored> {
  const name = file.name;
  const mimeType = mimeTypeOf(name, file.type);
  const kind = mediaKindOf(name, mimeType);
  assertSupportedMedia(kind, name, mimeType);
  let ref: string;
  let preview: string | null = null;
  if (isDesktopBuild()) {
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      throw toMediaImportError(e, 'source-read-failed', `Unable to read file: ${name}`);
    }
    preview = tryObjectUrl(file);
    try {
      ref = String(await writeProjectAsset(projectId, importId('import_'), bytes, mimeType));
    } catch (e) {
      if (!preview) throw toMediaImportError(e, 'asset-write-failed', `Unable to write imported file: ${name}`);
      ref = await putBrowserMedia(new Blob([bytes as BlobPart], { type: mimeType }), name, mimeType);
    }
  } else {
    let localCopy: string | null = null;
    try {
      if (options.localFirst) {
        preview = tryObjectUrl(file);
        localCopy = await putBrowserMedia(file, name, mimeType);
      }
      const uploaded = await uploadCloudAsset(projectId, file, name);
      ref = uploaded?.url || localCopy || (await putBrowserMedia(file, name, mimeType));
      preview = preview ?? (uploaded?.url || null) ?? tryObjectUrl(file);
    } catch (e) {
      if (!localCopy || !preview) throw toMediaImportError(e, 'source-read-failed', `Unable to persist local preview: ${name}`);
      console.warn('Cloud asset upload failed; keeping the local browser copy:', e);
      ref = localCopy;
    }
  }
  preview = preview ?? tryObjectUrl(file);
  return { ref, preview, name, mimeType, kind, size: file.size };
}

async function storePath(projectId: string, path: string): Promise<Stored> {
  const name = path.split(/[/\\]/).pop() || 'untitled';
  const mimeType = mimeTypeOf(name);
  const kind = mediaKindOf(name, mimeType);
  assertSupportedMedia(kind, name, mimeType);
  let preview: string | null = resolveMediaUrl(projectId, path) || null;
  let bytes: Uint8Array | null = null;
  // Only files the user dropped here are read by path.
  if (isLocalMediaPathGranted(path)) {
    try {
      bytes = await readExternalFile(path);
    } catch {
      bytes = null;
    }
  }
  if (!bytes) return { ref: path, preview, name, mimeType, kind };
  const blob = new Blob([bytes as BlobPart], { type: mimeType });
  preview = tryObjectUrl(blob) ?? preview;
  let ref: string;
  try {
    ref = String(await writeProjectAsset(projectId, importId('drop_'), bytes, mimeType));
  } catch {
    ref = await putBrowserMedia(blob, name, mimeType);
  }
  return { ref, preview, name, mimeType, kind, size: bytes.length };
}

async function storeContent(source: Extract<MediaImportSource, { kind: 'content' }>): Promise<Stored> {
  const name = source.name;
  const mimeType = mimeTypeOf(name, source.mimeType);
  const kind = (source.type || mediaKindOf(name, mimeType)) as MediaKind;
  assertSupportedMedia(kind, name, mimeType);
  let preview = source.previewUrl || null;
  if (!preview && isBrowserMediaRef(source.content)) preview = await browserMediaObjectUrl(source.content);
  return { ref: source.content, preview, name, mimeType, kind };
}

export async function importMediaAsset(
  projectId: string,
  source: MediaImportSource,
  ...rest: [MediaImportOptions?] | [unknown, unknown, MediaImportOptions?]
): Promise<ImportedMedia> {
  // (source, options) or (source, drop point, origin label, options).
  const options = ((rest.length >= 2 ? rest[2] : rest[0]) ?? {}) as MediaImportOptions;
  const stored =
    source.kind === 'file'
      ? await storeFile(projectId, source.file, options)
      : source.kind === 'path'
        ? await storePath(projectId, source.path)
        : await storeContent(source);
  const { ref, preview, name, mimeType, kind, size } = stored;

  const resolvedUrl = isBrowserMediaRef(ref) && preview ? preview : resolveMediaUrlSafe(projectId, ref);
  if (!resolvedUrl) throw new MediaImportError('asset-resolve-failed', `Unable to resolve imported media: ${name}`);

  let probeUrl = resolvedUrl;
  let renderProbe: 'preview' | 'disk' = 'disk';
  // The desktop webview cannot play video or audio from blob: addresses; those are probed from disk.
  const probePreview = !!preview && preview !== resolvedUrl && (kind === 'image' || !isDesktopBuild());
  if (probePreview && preview) {
    try {
      await verifyMediaRenders(preview, kind);
      probeUrl = preview;
      renderProbe = 'preview';
    } catch (previewError) {
      try {
        await verifyMediaRenders(resolvedUrl, kind);
      } catch {
        throw previewError;
      }
    }
  } else {
    await verifyMediaRenders(resolvedUrl, kind);
  }

  const base = {
    type: kind,
    relativePath: ref,
    resolvedUrl,
    previewUrl: renderProbe === 'preview' ? probeUrl : null,
    renderProbe,
    mimeType,
    name,
    ...(size !== undefined ? { sizeBytes: size } : {}),
  };
  try {
    const measured = await probeMediaDimensions(probeUrl, kind, ref.startsWith('assets/'));
    return { ...base, ...measured, previewStatus: 'ready' };
  } catch (e) {
    console.warn(
      'Media metadata fallback applied:',
      toMediaImportError(e, 'asset-metadata-failed', `Unable to read media metadata: ${name}`),
    );
    return { ...base, ...defaultMediaNodeSize(kind), previewStatus: 'degraded' };
  }
}
