// File operations on a storage root: the workspace meta file, project.json with
// its backup, project media and asset folders. Each runs under the fallback rule.
import { isDesktop } from '../shell/ipc';
import { authorizePath, projectFileStamp, writeProjectFileParts, type ProjectFileStamp, type ProjectWriteAnswer } from './nativeCommands';
import { partsBaseUnknown, partsCall } from './projectFileParts';
import { noteOutsideCopy, noteSaveOutcome } from './saveNotices';
import { ensureDir, fsExists, fsReadBytes, fsReadText, fsRemove, fsWriteBytes, fsWriteText, localFileUrl, trimTrailingSlashes } from './platformFs';
import { type CanvasSnapshot, type ProjectListEntry } from './snapshot';
import { readScopedItem, scopedKeyNames, writeScopedItem } from '../shell/storageKeys';
import { getStorageLocation, storageTarget, toAbsoluteStoragePath, withStorageFallback, writeAuthorizedRoots, type StorageLocation } from './storageLocation';

export const workspaceMetaFile = '_mivo_studio_meta.json';
export const workspaceMetaVersion = '2.8.1';
export const fileStorageInactive = 'File system storage is not active';
export const assetReadDesktopOnly = '本地素材读取仅在桌面客户端中可用';
export const invalidAssetPath = '不是有效的项目素材路径';
export const missingAssetFile = '项目素材文件不存在';
export const snapshotMissingArrays = '工程快照缺少节点或连线数据';
export const snapshotUnreadable = '工程快照无法读取';
export const assetFolders = ['images', 'videos', 'audio'] as const;

export interface WorkspaceMeta {
  projects: ProjectListEntry[];
  currentProjectId: string;
  version: string;
}

const mimeExtensions: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/webp': 'webp',
  'image/gif': 'gif',
  'image/svg+xml': 'svg',
  'image/bmp': 'bmp',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
  'video/quicktime': 'mov',
  'audio/mpeg': 'mp3',
  'audio/wav': 'wav',
  'audio/ogg': 'ogg',
  'audio/aac': 'aac',
  'audio/mp4': 'm4a',
  'audio/x-m4a': 'm4a',
  'audio/flac': 'flac',
};

export function extensionForMimeType(mimeType: string): string {
  return mimeExtensions[(mimeType ?? '').toLowerCase()] ?? 'bin';
}

export function assetFolderForMimeType(mimeType: string): (typeof assetFolders)[number] {
  const t = (mimeType ?? '').toLowerCase();
  if (t.startsWith('image/')) return 'images';
  if (t.startsWith('video/')) return 'videos';
  return 'audio';
}

/** A relative path that stays inside the folder it is joined to. */
export function isContainedRelativePath(path: string): boolean {
  if (!path || path.includes('\\') || path.includes('\0')) return false;
  if (path.startsWith('/') || /^[a-zA-Z]:/.test(path) || /^[a-z][a-z0-9+.-]*:/i.test(path)) return false;
  return path.split('/').every((segment) => segment !== '..' && segment !== '.');
}

/** A single folder or file name (project ids, asset ids). */
export function isSafePathSegment(name: string): boolean {
  return typeof name === 'string' && name !== '' && !name.includes('/') && isContainedRelativePath(name);
}

function requireSegment(name: string, what: string): string {
  if (!isSafePathSegment(name)) throw new Error(`无效的${what}：${name}`);
  return name;
}

export function dataUrlToBytes(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(',');
  const b64 = comma >= 0 ? dataUrl.slice(comma + 1) : dataUrl;
  const binary = atob(b64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Refused writes of web storage and of the recovery copy: what was not kept and what to do.
export const storageFullText = '浏览器存储空间已满，最近的修改没有保存。请导出项目（.mivo）或删除不用的项目后再继续编辑。';
const recoveryRefusedStart = '恢复副本无法写入';
export const recoveryRefusedText = (reason: string) =>
  `${recoveryRefusedStart}（${reason}），应用意外退出时会丢失最近的修改。项目文件仍照常保存到磁盘；请检查应用数据目录所在磁盘的可用空间。`;
export const isRefusedWriteText = (text: string | null | undefined) => !!text && (text === storageFullText || text.startsWith(recoveryRefusedStart));

/** A web-storage write refused for its size (every engine names it differently). */
export function isQuotaError(error: unknown): boolean {
  if (!error || typeof error !== 'object') return false;
  const { name, code, message } = error as { name?: unknown; code?: unknown; message?: unknown };
  return name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED' || code === 22 || code === 1014 || message === 'storage refused the write';
}

export function describePersistenceError(error: unknown): string {
  if (isQuotaError(error)) return storageFullText;
  if (error instanceof Error) return error.message || error.name;
  if (typeof error === 'string') return error;
  try {
    const text = JSON.stringify(error);
    return !text || text === '{}' ? 'Unknown persistence error' : text;
  } catch {
    return String(error);
  }
}

export const toJsonText = (value: unknown) => JSON.stringify(value, null, 2);

export function createWorkspaceMeta(projects: ProjectListEntry[], currentProjectId: string): WorkspaceMeta {
  return { projects, currentProjectId, version: workspaceMetaVersion };
}

export async function readWorkspaceMeta(): Promise<WorkspaceMeta | null> {
  if (!isDesktop()) return null;
  try {
    return await withStorageFallback(async (loc) => {
      const target = storageTarget(loc, workspaceMetaFile);
      if (!(await fsExists(target))) return null;
      return JSON.parse(await fsReadText(target)) as WorkspaceMeta;
    });
  } catch {
    return null;
  }
}

export async function writeWorkspaceMeta(meta: WorkspaceMeta): Promise<void> {
  if (!isDesktop()) throw new Error(fileStorageInactive);
  await withStorageFallback(async (loc) => {
    await ensureDir(storageTarget(loc));
    await fsWriteText(storageTarget(loc, workspaceMetaFile), toJsonText(meta));
  });
}

function parseSnapshotText(text: string): Record<string, unknown> {
  const parsed = JSON.parse(text) as Record<string, unknown>;
  if (!parsed || !Array.isArray(parsed.nodes) || !Array.isArray(parsed.edges)) throw new Error(snapshotMissingArrays);
  return parsed;
}

async function readSnapshotIn(loc: StorageLocation, projectId: string): Promise<Record<string, unknown> | null> {
  let found = false;
  let lastError: unknown = null;
  for (const name of ['project.json', 'project.json.bak']) {
    const target = storageTarget(loc, `${projectId}/${name}`);
    if (!(await fsExists(target))) continue;
    found = true;
    try {
      const parsed = parseSnapshotText(await fsReadText(target));
      if (name !== 'project.json') console.warn(`Recovered project ${projectId} from project.json.bak`);
      return parsed;
    } catch (error) {
      lastError = error;
    }
  }
  if (!found) return null;
  throw lastError ?? new Error(snapshotUnreadable);
}

export async function readProjectSnapshotFile(projectId: string): Promise<Record<string, unknown> | null> {
  if (!isDesktop() || !isSafePathSegment(projectId)) return null;
  try {
    return await withStorageFallback((loc) => readSnapshotIn(loc, projectId));
  } catch {
    return null;
  }
}

/** Reads a project under an absolute root other than the active one (no fallback). */
export async function readProjectSnapshotAt(absoluteRoot: string, projectId: string): Promise<Record<string, unknown> | null> {
  if (!isDesktop() || !isSafePathSegment(projectId)) return null;
  try {
    return await readSnapshotIn({ mode: 'disk', rootPath: absoluteRoot, absoluteBasePath: absoluteRoot }, projectId);
  } catch {
    return null;
  }
}

// Where each project's last good file write went; lets start-up carry newer work
// written after a mid-run fallback back into the active root.
export interface SaveJournalEntry {
  root: string;
  savedAt: number;
}

export function readSaveJournal(): Record<string, SaveJournalEntry> {
  try {
    const parsed: unknown = JSON.parse(readScopedItem(scopedKeyNames.projectSaveJournal) ?? '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, SaveJournalEntry>) : {};
  } catch {
    return {};
  }
}

function recordSaveJournal(projectId: string, root: string): void {
  const journal = readSaveJournal();
  journal[projectId] = { root, savedAt: Date.now() };
  writeScopedItem(scopedKeyNames.projectSaveJournal, JSON.stringify(journal));
}

export function forgetSaveJournal(projectId: string): void {
  const journal = readSaveJournal();
  if (!(projectId in journal)) return;
  delete journal[projectId];
  writeScopedItem(scopedKeyNames.projectSaveJournal, JSON.stringify(journal));
}

/** Writes the project's project.json (call it through the save manager); answers the text's
 *  length and the native side's stamp of the file written, when it reports one. */
export async function writeProjectJson(projectId: string, snapshot: CanvasSnapshot): Promise<{ chars: number; stamp: ProjectFileStamp | null; outsideCopy: string | null }> {
  if (!isDesktop()) throw new Error(fileStorageInactive);
  requireSegment(projectId, '工程 ID');
  let chars = 0;
  return withStorageFallback(async (loc) => {
    await ensureDir(storageTarget(loc, projectId));
    const root = trimTrailingSlashes(loc.absoluteBasePath);
    if (!writeAuthorizedRoots.has(root)) {
      await authorizePath(root);
      writeAuthorizedRoots.add(root);
    }
    const answer = await writeFileParts(projectFilePath(root, projectId), snapshot, (n) => (chars = n));
    recordSaveJournal(projectId, root);
    const stamp = answer && typeof answer === 'object' && answer.stamp && typeof answer.stamp.sha256 === 'string' ? answer.stamp : null;
    const outsideCopy = answer && typeof answer === 'object' && typeof answer.outsideCopy === 'string' ? answer.outsideCopy : null;
    noteOutsideCopy(outsideCopy);
    return { chars, stamp, outsideCopy };
  }).then(
    (written) => {
      noteSaveOutcome('ok');
      return written;
    },
    (error: unknown) => {
      noteSaveOutcome(error);
      throw error;
    },
  );
}

// The parts that changed since the shell's last write of the file; all of them again when
// the shell no longer holds that write's parts.
async function writeFileParts(path: string, snapshot: CanvasSnapshot, noteChars: (chars: number) => void): Promise<ProjectWriteAnswer | null> {
  const call = await partsCall(path, snapshot);
  noteChars(call.chars);
  try {
    const answer = await writeProjectFileParts(call.headers, call.body);
    call.commit();
    return answer;
  } catch (error) {
    if (error !== partsBaseUnknown || !call.headers.base) throw error;
    const whole = await partsCall(path, snapshot, false);
    const answer = await writeProjectFileParts(whole.headers, whole.body);
    whole.commit();
    return answer;
  }
}

const projectFilePath = (root: string, projectId: string) => `${root}/${projectId}/project.json`;

/** The project's project.json in the active root as it stands now, and whether its content is
 *  the app's own (`own`, null: unknown): null when there is none, undefined when the shell
 *  cannot say. `loaded`: the page has just read it (the shell keeps its content as the app's). */
export async function readProjectFileStamp(projectId: string, loaded = false): Promise<(ProjectFileStamp & { own: boolean | null }) | null | undefined> {
  if (!isDesktop() || !isSafePathSegment(projectId)) return undefined;
  try {
    // The location the read at start-up settled on; a shell without the command changes nothing.
    const root = trimTrailingSlashes((await getStorageLocation()).absoluteBasePath);
    if (!writeAuthorizedRoots.has(root)) {
      await authorizePath(root);
      writeAuthorizedRoots.add(root);
    }
    const stamp = await projectFileStamp(projectFilePath(root, projectId), loaded);
    return stamp && typeof stamp === 'object' && typeof stamp.sha256 === 'string' ? { ...stamp, own: typeof stamp.own === 'boolean' ? stamp.own : null } : null;
  } catch {
    return undefined;
  }
}


export async function ensureProjectAssetFolders(projectId: string): Promise<void> {
  if (!isDesktop() || !isSafePathSegment(projectId)) return;
  try {
    await withStorageFallback(async (loc) => {
      for (const folder of assetFolders) await ensureDir(storageTarget(loc, `${projectId}/assets/${folder}`));
    });
  } catch {
    /* ignored */
  }
}

export async function removeStoragePath(relativePath: string): Promise<void> {
  if (!isDesktop()) return;
  if (!isContainedRelativePath(relativePath)) throw new Error(`无效的存储路径：${relativePath}`);
  await withStorageFallback(async (loc) => {
    const target = storageTarget(loc, relativePath);
    if (await fsExists(target)) await fsRemove(target);
  });
}

export async function writeProjectAsset(projectId: string, assetId: string, data: unknown, mimeType?: string): Promise<unknown> {
  const isBytes = data instanceof Uint8Array || data instanceof ArrayBuffer;
  const isDataUrl = typeof data === 'string' && data.startsWith('data:');
  if (!isBytes && !isDataUrl) return data;
  if (!isDesktop()) throw new Error(fileStorageInactive);
  requireSegment(projectId, '工程 ID');
  requireSegment(assetId, '素材 ID');
  let type: string;
  let bytes: Uint8Array;
  if (isDataUrl) {
    const m = /^data:([^;,]*);base64,/.exec(data as string);
    type = m ? m[1] : 'image/png';
    bytes = dataUrlToBytes(data as string);
  } else {
    type = mimeType || 'application/octet-stream';
    bytes = data instanceof Uint8Array ? data : new Uint8Array(data as ArrayBuffer);
  }
  const relative = `assets/${assetFolderForMimeType(type)}/${assetId}.${extensionForMimeType(type)}`;
  await withStorageFallback(async (loc) => {
    await ensureDir(storageTarget(loc, `${projectId}/assets/${assetFolderForMimeType(type)}`));
    await fsWriteBytes(storageTarget(loc, `${projectId}/${relative}`), bytes);
  });
  return relative;
}

/** "assets/…" without surrounding slashes, or null when it is not a safe asset path. */
export function projectAssetPath(path: string): string | null {
  const trimmed = (path ?? '').replace(/^\/+|\/+$/g, '');
  if (!trimmed.startsWith('assets/') || !isContainedRelativePath(trimmed)) return null;
  return trimmed;
}

export async function readProjectAssetBytes(projectId: string, path: string): Promise<Uint8Array> {
  if (!isDesktop()) throw new Error(assetReadDesktopOnly);
  const relative = projectAssetPath(path);
  if (!relative || !isSafePathSegment(projectId)) throw new Error(invalidAssetPath);
  return withStorageFallback(async (loc) => {
    const target = storageTarget(loc, `${projectId}/${relative}`);
    if (!(await fsExists(target))) throw new Error(missingAssetFile);
    return fsReadBytes(target);
  });
}

export function projectAssetDisplayUrl(projectId: string, reference: string): string {
  if (!reference || reference.startsWith('data:') || reference.startsWith('http') || !reference.startsWith('assets/')) return reference;
  if (!isDesktop() || !isContainedRelativePath(reference) || !isSafePathSegment(projectId)) return reference;
  const folder = toAbsoluteStoragePath(projectId);
  return folder ? localFileUrl(`${folder}/${reference}`) : reference;
}

/** The project the next start opens (the error screen's way out of a project that fails to
 *  render): the current id in web storage and, on the desktop, in the meta file. */
export async function startWithProject(id: string, list: ProjectListEntry[]): Promise<void> {
  writeScopedItem(scopedKeyNames.currentProject, id);
  if (isDesktop()) await writeWorkspaceMeta(createWorkspaceMeta(list, id));
}
