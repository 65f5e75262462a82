// MediaRef forms: the display URL of a reference and the bytes behind it.
import { convertFileSrc, readExternalFile } from '../../shell/ipc';
import { getBrowserMedia, isBrowserMediaRef } from './browserMediaStore';
import { isDesktopBuild } from './build';
import { isLocalMediaPathGranted } from './localMediaGrants';
import { projectAssetDisplayUrl, readProjectAssetBytes } from '../projectFiles';
import { downloadMediaBytes, type RemoteMediaOptions } from './remoteMedia';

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
  if (!ref.startsWith('http://') && !ref.startsWith('https://')) {
    // Never the cache: WebKit hands a CORS read the cached no-CORS answer of an <img>.
    const response = await fetch(ref, { cache: 'no-store' });
    if (!response.ok) throw new Error(`读取本地媒体失败：${response.status}`);
    return new Uint8Array(await response.arrayBuffer());
  }
  return downloadMediaBytes(ref, options);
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
