// Remote media: video preview addresses, downloads through the account service's
// proxy or directly, the browser build's cache with in-flight de-duplication.
import { httpBridgeFetch } from '../../shell/httpBridge';
import { accountServiceUrl } from '../../shell/accountService';
import { accountAuthHeaders } from '../../shell/storageKeys';
import { cacheRemoteMedia, getCachedRemoteMedia } from './browserMediaStore';
import { isDesktopBuild } from './build';

export type MediaRemoteProgress = (loadedBytes: number, totalBytes: number | undefined, fromCache: boolean) => void;

export interface RemoteMediaOptions {
  onProgress?: MediaRemoteProgress;
}

const serviceHeaders = () => ({ 'Content-Type': 'application/json', ...accountAuthHeaders() });

function postToService(path: string, url: string): Promise<Response> {
  return fetch(accountServiceUrl(path), {
    method: 'POST',
    headers: serviceHeaders(),
    body: JSON.stringify({ url }),
  });
}

function cancelBody(response: Response | undefined): void {
  try {
    void response?.body?.cancel().catch(() => undefined);
  } catch {
    /* ignored */
  }
}

export async function getVideoPreviewUrl(url: string): Promise<string> {
  if (!/^https:\/\//i.test(url)) return url;
  const response = await postToService('/api/ai/media/preview-tokens', url);
  if (!response.ok) throw new Error(`视频预览服务返回 ${response.status}`);
  const body = (await response.json()) as { previewUrl?: unknown };
  if (typeof body?.previewUrl !== 'string' || !body.previewUrl) throw new Error('视频预览服务未返回可播放地址');
  return body.previewUrl;
}

const previewableType = /^(image\/|video\/|audio\/|application\/octet-stream|binary\/octet-stream)/i;

export async function readMediaResponse(response: Response, onProgress?: MediaRemoteProgress): Promise<Blob> {
  const length = Number(response.headers.get('content-length'));
  const total = Number.isFinite(length) && length > 0 ? length : undefined;
  const type = response.headers.get('content-type') || 'application/octet-stream';
  if (!previewableType.test(type)) {
    cancelBody(response);
    throw new Error('媒体地址返回的不是可预览文件，请重新生成或重新导入');
  }
  const reader = response.body?.getReader?.();
  if (!reader) {
    const blob = await response.blob();
    onProgress?.(blob.size, total ?? blob.size, false);
    return blob.type ? blob : new Blob([blob], { type });
  }
  const chunks: Uint8Array[] = [];
  let loaded = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (value && value.byteLength) {
      chunks.push(value);
      loaded += value.byteLength;
      onProgress?.(loaded, total, false);
    }
  }
  return new Blob(chunks as BlobPart[], { type });
}

interface Outcome {
  response?: Response;
  status?: number;
}

async function attempt(run: () => Promise<Response>): Promise<Outcome> {
  try {
    const response = await run();
    return { response, status: response.status };
  } catch {
    return {};
  }
}

/** The message for a download that neither the proxy nor the direct request served. */
export function remoteDownloadFailureMessage(proxyStatus: number | undefined, directStatus: number | undefined): string {
  if (directStatus === 404 || directStatus === 410) return '媒体源文件已过期或被删除，请重新生成或重新导入';
  if (proxyStatus === 401 || proxyStatus === 403) return '登录状态已失效，无法读取在线媒体，请重新登录';
  if (proxyStatus === 413) return '媒体文件过大，无法在线读取，请使用原始下载地址';
  if (proxyStatus === 415) return '当前媒体格式不支持在线预览，请使用下载按钮';
  if (proxyStatus === 429 || proxyStatus === 503) return '媒体预览服务繁忙，请稍后重试';
  if (proxyStatus === undefined && directStatus === undefined) return '媒体服务暂未连接，且源文件不允许浏览器直接读取；下载仍可能可用';
  if (directStatus === undefined) return '媒体源不允许浏览器直接读取；请使用下载按钮';
  if (proxyStatus !== undefined) return `媒体预览服务暂不可用（${proxyStatus}），请稍后重试`;
  if (directStatus !== undefined) return `媒体源读取失败（${directStatus}），请稍后重试`;
  return '媒体暂时无法在线读取，请稍后重试';
}

export async function downloadRemoteMedia(url: string, options: RemoteMediaOptions = {}): Promise<Blob> {
  const proxy = await attempt(() => postToService('/api/ai/media/download', url));
  if (proxy.response?.ok) return readMediaResponse(proxy.response, options.onProgress);
  cancelBody(proxy.response);
  const direct = await attempt(() => fetch(url, { credentials: 'omit', referrerPolicy: 'no-referrer', cache: 'no-store' }));
  if (direct.response?.ok) return readMediaResponse(direct.response, options.onProgress);
  cancelBody(direct.response);
  throw new Error(remoteDownloadFailureMessage(proxy.status, direct.status));
}

// A read joins the one before it from its first step, the cache lookup included: lookups
// (a digest each) may answer out of order, and the first caller's progress is the download's.
const inFlight = new Map<string, Promise<{ blob: Blob; cached: boolean }>>();

export async function fetchRemoteMedia(url: string, options: RemoteMediaOptions = {}): Promise<Blob> {
  const running = inFlight.get(url);
  if (running) {
    const { blob } = await running;
    options.onProgress?.(blob.size, blob.size, true);
    return blob;
  }
  const read = (async () => {
    const cached = await getCachedRemoteMedia(url).catch(() => null);
    if (cached) return { blob: cached, cached: true };
    const blob = await downloadRemoteMedia(url, options);
    await cacheRemoteMedia(url, blob, 'generated-media', blob.type || 'application/octet-stream').catch(() => undefined);
    return { blob, cached: false };
  })();
  inFlight.set(url, read);
  try {
    const { blob, cached } = await read;
    if (cached) options.onProgress?.(blob.size, blob.size, true);
    return blob;
  } finally {
    if (inFlight.get(url) === read) inFlight.delete(url);
  }
}

/** A GET through the shell's HTTP client bridge (docs/platform-commands.md, `http`). */
async function shellHttpGet(url: string): Promise<Uint8Array> {
  const response = await httpBridgeFetch(url);
  if (!response.ok) {
    cancelBody(response);
    throw new Error(`HTTP ${response.status}`);
  }
  return new Uint8Array(await response.arrayBuffer());
}

export async function downloadMediaBytes(url: string, options: RemoteMediaOptions = {}): Promise<Uint8Array> {
  if (isDesktopBuild()) {
    try {
      return await shellHttpGet(url);
    } catch {
      /* fall back to the proxy */
    }
    const response = await postToService('/api/ai/media/download', url);
    if (!response.ok) throw new Error(`下载服务返回 ${response.status}`);
    return new Uint8Array(await response.arrayBuffer());
  }
  const blob = await fetchRemoteMedia(url, options);
  return new Uint8Array(await blob.arrayBuffer());
}
