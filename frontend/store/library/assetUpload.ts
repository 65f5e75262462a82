// The library's upload handler (text documents become text items, media files go
// through the asset library's upload) and the still pictures of video items.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { logError, logInfo } from '../../shell/appLog';
import type { RunGuarded } from '../../shell/useToast';
import { MediaImportError, type ImportedMedia } from '../media/mediaImport';
import { getSavePath } from '../storageLocation';
import { newAssetId, type AssetUploadResult, type LibraryAsset } from './assetLibrary';
import { extractDocumentText, isTextDocumentFile } from './fileKinds';
import { playableMediaUrl } from '../media/playableMedia';


export interface AssetUploadDeps {
  currentProjectId: string;
  saveMode: 'disk' | 'local' | string;
  setAssets: Dispatch<SetStateAction<LibraryAsset[]>>;
  uploadFiles: (files: File[], projectId: string) => Promise<AssetUploadResult>;
  registerRuntimeMediaPreview: (projectId: string, media: ImportedMedia) => void;
  runGuarded: RunGuarded;
  showToast: (text: string) => void;
  getMediaImportMessage: (error: unknown) => string;
}

export function useAssetUpload(deps: AssetUploadDeps) {
  const {
    currentProjectId, saveMode, setAssets, uploadFiles,
    registerRuntimeMediaPreview, runGuarded, showToast, getMediaImportMessage,
  } = deps;
  return useCallback(
    async (chosen: FileList | readonly File[] | null | undefined): Promise<AssetUploadResult | null> => {
      const files = Array.from(chosen ?? []);
      if (!files.length) return null;
      return runGuarded(
        'asset upload',
        async () => {
          const savePathPresent = Boolean(getSavePath());
          const texts = files.filter(isTextDocumentFile);
          const media = files.filter((f) => !isTextDocumentFile(f));
          for (const file of texts) {
            const text = await extractDocumentText(file.name, new Uint8Array(await file.arrayBuffer()));
            const asset: LibraryAsset = {
              id: newAssetId(), name: file.name, type: 'text', data: text, createdAt: Date.now(), projectId: currentProjectId,
            };
            setAssets((list) => [...list, asset]);
          }
          const result: AssetUploadResult = media.length
            ? await uploadFiles(media, currentProjectId)
            : { successCount: 0, failures: [], uploaded: [] };
          for (const { imported } of result.uploaded) registerRuntimeMediaPreview(currentProjectId, imported);
          if (result.failures.length) {
            logError('asset-library', 'Asset library upload failed', {
              projectId: currentProjectId, saveMode, savePathPresent, failures: result.failures,
            });
            const first = result.failures[0];
            throw new MediaImportError(first.code, first.message);
          }
          const common = { saveMode, savePathPresent };
          logInfo('asset-library', 'Asset library upload succeeded', {
            projectId: currentProjectId,
            files: [
              ...texts.map((f) => ({
                fileName: f.name, relativePath: null, resolvedUrl: null, previewUrl: null, probeResult: null, ...common, type: 'text',
              })),
              ...result.uploaded.map(({ asset, imported }) => ({
                fileName: asset.name, relativePath: asset.data, resolvedUrl: imported.resolvedUrl,
                previewUrl: imported.previewUrl, probeResult: imported.renderProbe, ...common, type: imported.type,
              })),
            ],
          });
          return result;
        },
        { suppressToast: true, onError: (e) => showToast(getMediaImportMessage(e)) },
      );
    },
    [currentProjectId, saveMode, setAssets, uploadFiles, registerRuntimeMediaPreview, runGuarded, showToast, getMediaImportMessage],
  );
}

// ---- video thumbnails -----------------------------------------------------------

export type ThumbnailMap = Readonly<Record<string, string | null>>;
export type VideoSrcResolver = (asset: LibraryAsset) => { src: string; shouldRetry: boolean };

/** The address of capture attempt `k` (0-based). */
export function thumbnailAttemptUrl(src: string, k: number): string {
  if (k === 0 || src.startsWith('data:') || src.startsWith('blob:')) return src;
  return `${src}${src.includes('#') ? '&' : '#'}thumbRetry=${k}`;
}

export type FrameCapture = (url: string) => Promise<string | null>;

const maxBlankDraws = 5;
const blankRetryMs = 120;
// Inside the first frame of any frame rate: a seek there decodes that frame.
const firstFrameSeconds = 0.001;

/** True when every sampled pixel is black or transparent. */
export function isBlankFrame(ctx: Pick<CanvasRenderingContext2D, 'getImageData'>, width: number, height: number): boolean {
  const step = (n: number) => Math.max(1, Math.floor(n / 8));
  for (let y = 0; y < height; y += step(height)) {
    const row = ctx.getImageData(0, y, width, 1).data;
    for (let i = 0; i < row.length; i += 4 * step(width)) if (row[i + 3] > 0 && row[i] + row[i + 1] + row[i + 2] > 24) return false;
  }
  return true;
}

/** Loads the video detached and encodes its first frame as JPEG, or null. */
export function captureVideoFrame(url: string): Promise<string | null> {
  return new Promise((resolve) => {
    const video = document.createElement('video');
    video.preload = 'metadata';
    video.muted = true;
    video.playsInline = true;
    video.crossOrigin = 'anonymous';
    let done = false;
    const end = (value: string | null) => {
      if (done) return;
      done = true;
      try {
        video.pause();
        video.removeAttribute('src');
        video.load();
      } catch {
        /* ignored */
      }
      resolve(value);
    };
    let blankDraws = 0;
    const draw = () => {
      if (done) return;
      try {
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, video.videoWidth || 320);
        canvas.height = Math.max(1, video.videoHeight || 180);
        const ctx = canvas.getContext('2d');
        if (!ctx) return end(null);
        ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
        // WebKit may report the first frame before it can be drawn: the picture then comes out
        // black. Seek onto the first frame and draw again a few times before a black frame counts.
        if (blankDraws < maxBlankDraws && isBlankFrame(ctx, canvas.width, canvas.height)) {
          blankDraws++;
          setTimeout(() => {
            if (done) return;
            video.addEventListener('seeked', draw, { once: true });
            try {
              video.currentTime = firstFrameSeconds;
            } catch {
              draw();
            }
          }, blankRetryMs);
          return;
        }
        end(canvas.toDataURL('image/jpeg', 0.82));
      } catch {
        end(null);
      }
    };
    video.addEventListener('loadeddata', draw, { once: true });
    video.addEventListener('canplay', draw, { once: true });
    video.addEventListener('error', () => end(null), { once: true });
    video.src = playableMediaUrl(url);
    video.load();
  });
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function useAssetVideoThumbnails({
  assets,
  resolveVideoSrc,
  retryDelaysMs,
  capture = captureVideoFrame,
}: {
  assets: readonly LibraryAsset[];
  resolveVideoSrc: VideoSrcResolver;
  retryDelaysMs: readonly number[];
  capture?: FrameCapture;
}): ThumbnailMap {
  const [thumbnails, setThumbnails] = useState<ThumbnailMap>({});
  // Read, not watched: one video's picture arriving must not start the others' captures over.
  const doneRef = useRef(thumbnails);
  doneRef.current = thumbnails;
  useEffect(() => {
    const pending = assets.filter((a) => a.type === 'video' && !(a.id in doneRef.current));
    if (!pending.length) return;
    let abandoned = false;
    for (const asset of pending) {
      void (async () => {
        let picture: string | null = null;
        try {
          const { src, shouldRetry } = resolveVideoSrc(asset);
          for (let k = 0; ; k++) {
            picture = await capture(thumbnailAttemptUrl(src, k));
            if (abandoned) return;
            if (picture !== null || !shouldRetry || k >= retryDelaysMs.length) break;
            await wait(retryDelaysMs[k]);
            if (abandoned) return;
          }
        } catch {
          picture = null;
        }
        if (abandoned) return;
        setThumbnails((map) => (asset.id in map ? map : { ...map, [asset.id]: picture }));
      })();
    }
    return () => {
      abandoned = true;
    };
  }, [assets, resolveVideoSrc, retryDelaysMs, capture]);
  return thumbnails;
}
