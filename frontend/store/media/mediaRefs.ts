// MediaRef forms: the display URL of a reference and the bytes behind it.
import { convertFileSrc, readExternalFile } from '../../shell/ipc';
import { getBrowserMedia, isBrowserMediaRef } from './browserMediaStore';
import { isDesktopBuild } from './build';
import { isLocalMediaPathGranted } from './localMediaGrants';
import { projectAssetDisplayUrl, readProjectAssetBytes } from '../projectFiles';
import { downloadMediaBytes, type RemoteMediaOptions } from './remoteMedia';
import { logWarn } from '../../shell/appLog';
import { blobOfObjectUrl, isObjectUrl } from './objectUrls';

/** The scheme under which the desktop shell serves the frontend's own files. */
export const shellOwnSchemePrefix = 'mivo://';

export function isAbsoluteLocalPath(value: unknown): value is string {
  if (typeof value !== 'string' || !value) return false;
  return value.startsWith('/') || /^[A-Za-z]:[\\/]/.test(value) || value.startsWith('\\\\');
}

const passThroughPrefixes = ['data:', 'http://', 'https://', 'blob:', shellOwnSchemePrefix];

export function resolveMediaUrl(projectId: string | null | undefined, ref: string | null | undefined): string {
  if (!ref) return ref as string;
  if (isBrowserMediaRef(ref)) return '';
  if (passThroughPrefixes.some((p) => ref.startsWith(p))) return ref;
  if (ref.startsWith('assets/')) return projectId ? projectAssetDisplayUrl(projectId, ref) : ref;
  if (isDesktopBuild() && isAbsoluteLocalPath(ref)) return convertFileSrc(ref);
  return ref;
}

export function resolveMediaUrlSafe(projectId: string | null | undefined, ref: unknown): string | null {
  if (typeof ref !== 'string' || !ref) return null;
  try {
    return resolveMediaUrl(projectId, ref) || null;
  } catch (e) {
    console.error('Failed to resolve media content:', e);
    return null;
  }
}

export function decodeMediaDataUrl(url: string): Uint8Array {
  const match = /^data:([^,;]*)((?:;[^,;]*)*?)(;base64)?,([\s\S]*)$/.exec(url);
  if (!match) throw new Error('无效的图片数据');
  const payload = match[4];
  if (match[3]) {
    let binary: string;
    try {
      binary = atob(payload.replace(/\s+/g, ''));
    } catch {
      throw new Error('无效的图片数据');
    }
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  }
  return new TextEncoder().encode(decodeURIComponent(payload));
}

export type ReadMediaOptions = RemoteMediaOptions;

export async function readMediaBytes(ref: string, projectId?: string | null, options: ReadMediaOptions = {}): Promise<Uint8Array> {
  if (ref.startsWith('data:')) return decodeMediaDataUrl(ref);
  if (isBrowserMediaRef(ref)) {
    const blob = await getBrowserMedia(ref);
    if (!blob) throw new Error('本地素材已失效，请重新上传');
    return new Uint8Array(await blob.arrayBuffer());
  }
  if (ref.startsWith('assets/')) {
    if (!projectId) throw new Error('缺少项目标识，无法读取本地素材');
    return readProjectAssetBytes(projectId, ref);
  }
  if (isDesktopBuild() && isAbsoluteLocalPath(ref)) {
    if (!isLocalMediaPathGranted(ref)) throw new Error('该本地文件不是在本机导入的素材，已拒绝读取；请重新拖入该文件');
    return readExternalFile(ref);
  }
  if (isObjectUrl(ref)) {
    // Taken now: the page may not fetch a blob: address, and a revoke meanwhile cannot break the read.
    const blob = blobOfObjectUrl(ref);
    if (blob) return new Uint8Array(await blob.arrayBuffer());
  }
  if (!ref.startsWith('http://') && !ref.startsWith('https://')) return readLocalAddress(ref);
  return downloadMediaBytes(ref, options);
}

/** A local address answered with a status outside 200–299. */
export const localMediaReadFailed = (status: number) => `读取本地媒体失败：${status}`;
export const objectUrlGone = '读取本地画面失败：临时画面已释放，请重试';

async function readLocalAddress(ref: string): Promise<Uint8Array> {
  let response: Response;
  try {
    // Never the cache: WebKit hands a CORS read the cached no-CORS answer of an <img>.
    response = await fetch(ref, { cache: 'no-store' });
  } catch (e) {
    logWarn('general', 'Local media read failed', { ref: ref.slice(0, 120), error: String(e) });
    // A picture in memory the page no longer has: its fetch can only fail, which is no network failure.
    if (isObjectUrl(ref)) throw new Error(objectUrlGone, { cause: e });
    throw e;
  }
  if (!response.ok) {
    logWarn('general', 'Local media read failed', { ref: ref.slice(0, 120), status: response.status });
    throw new Error(localMediaReadFailed(response.status));
  }
  return new Uint8Array(await response.arrayBuffer());
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export async function mediaRefToDataUrl(ref: string, mimeType = 'image/png'): Promise<string> {
  if (ref.startsWith('data:')) return ref;
  const bytes = await readMediaBytes(ref);
  try {
    return `data:${mimeType};base64,${bytesToBase64(bytes)}`;
  } catch {
    throw new Error('无法读取图片数据');
  }
}
