// STAND-IN for the project files and storage location functions
// (writeProjectAsset, readProjectAssetBytes, projectAssetDisplayUrl,
// toAbsoluteStoragePath, ensureExportFolder, writeExportFile) that the project
// storage module of frontend/store replaces. Same contracts, simplified: the
// storage root is the app-local "workspace" folder and exports go to the
// downloads folder's "MivoAI Studio".
import { convertFileSrc, invoke, isDesktop, toBytes } from '../../shell/ipc';

let storageRoot: string | null = null;
let exportRoot: string | null = null;

const joinPath = (...parts: string[]) => parts.filter(Boolean).join('/').replace(/\/{2,}/g, '/');

async function knownDir(name: string): Promise<string> {
  return String(await invoke('plugin:path|resolve_directory', { directory: name }));
}

/** Looks up the storage root once (the real store does this at start-up). */
export async function initStandinStorage(): Promise<void> {
  if (!isDesktop()) return;
  if (!storageRoot) storageRoot = joinPath(await knownDir('AppLocalData'), 'workspace');
}

export function toAbsoluteStoragePath(relative: string): string | null {
  if (!isDesktop() || !storageRoot) return null;
  return joinPath(storageRoot, relative);
}

export function projectAssetDisplayUrl(projectId: string, ref: string): string {
  if (!ref || !ref.startsWith('assets/')) return ref;
  const folder = toAbsoluteStoragePath(projectId);
  return folder ? convertFileSrc(`${folder}/${ref}`) : ref;
}

const extensions: Record<string, string> = {
  'image/png': 'png', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/webp': 'webp', 'image/bmp': 'bmp',
  'image/svg+xml': 'svg', 'video/mp4': 'mp4', 'video/webm': 'webm', 'video/quicktime': 'mov',
  'audio/mpeg': 'mp3', 'audio/wav': 'wav', 'audio/ogg': 'ogg', 'audio/mp4': 'm4a', 'audio/aac': 'aac',
};
export const extensionForMimeType = (mime: string) => extensions[mime.toLowerCase()] ?? 'bin';
export const assetFolderForMimeType = (mime: string) =>
  mime.startsWith('image/') ? 'images' : mime.startsWith('video/') ? 'videos' : 'audio';

async function exists(path: string): Promise<boolean> {
  return Boolean(await invoke('plugin:fs|exists', { path }));
}

async function writeBytes(path: string, bytes: Uint8Array): Promise<void> {
  await invoke('plugin:fs|write_file', bytes, { headers: { path, options: '{}' } });
}

export async function writeProjectAsset(projectId: string, assetId: string, data: unknown, mimeType: string): Promise<string> {
  if (!(data instanceof Uint8Array)) return data as string;
  await initStandinStorage();
  const folder = toAbsoluteStoragePath(projectId);
  if (!folder) throw new Error('桌面文件存储不可用');
  const relative = `assets/${assetFolderForMimeType(mimeType)}/${assetId}.${extensionForMimeType(mimeType)}`;
  await invoke('plugin:fs|mkdir', { path: `${folder}/${relative.slice(0, relative.lastIndexOf('/'))}`, options: { recursive: true } });
  await writeBytes(`${folder}/${relative}`, data);
  return relative;
}

export async function readProjectAssetBytes(projectId: string, ref: string): Promise<Uint8Array> {
  if (!isDesktop()) throw new Error('本地素材读取仅在桌面客户端中可用');
  if (!/^assets\/(images|videos|audio)\/[^/\\]+$/.test(ref) || ref.includes('..')) throw new Error('不是有效的项目素材路径');
  await initStandinStorage();
  const path = `${toAbsoluteStoragePath(projectId)}/${ref}`;
  if (!(await exists(path))) throw new Error('项目素材文件不存在');
  return toBytes(await invoke('plugin:fs|read_file', { path }));
}

export async function ensureExportFolder(): Promise<string | null> {
  if (!isDesktop()) return null;
  if (!exportRoot) exportRoot = joinPath(await knownDir('Download'), 'MivoAI Studio');
  await invoke('authorize_path', { path: exportRoot });
  if (!(await exists(exportRoot))) await invoke('plugin:fs|mkdir', { path: exportRoot, options: { recursive: true } });
  return exportRoot;
}

function withSuffix(name: string, n: number): string {
  const dot = name.lastIndexOf('.');
  return dot === -1 ? `${name}-${n}` : `${name.slice(0, dot)}-${n}${name.slice(dot)}`;
}

export async function writeExportFile(relativePath: string, bytes: Uint8Array): Promise<string> {
  if (!isDesktop()) throw new Error('桌面文件导出仅在客户端中可用');
  const folder = await ensureExportFolder();
  if (!folder) throw new Error('没有可用的导出目录');
  const rel = relativePath.replace(/^\/+|\/+$/g, '');
  const slash = rel.lastIndexOf('/');
  const dir = slash === -1 ? folder : `${folder}/${rel.slice(0, slash)}`;
  const name = slash === -1 ? rel : rel.slice(slash + 1);
  if (!(await exists(dir))) await invoke('plugin:fs|mkdir', { path: dir, options: { recursive: true } });
  let target = `${dir}/${name}`;
  for (let n = 2; await exists(target); n++) target = `${dir}/${withSuffix(name, n)}`;
  await writeBytes(target, bytes);
  return target;
}
