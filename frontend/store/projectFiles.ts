// File operations on a storage root: the workspace meta file, project.json with
// its backup, project media and asset folders. Each runs under the fallback rule.
import { isDesktop } from '../shell/ipc';
import { authorizePath, holdProjectFile, readProjectFileBytes, writeProjectFileParts, type ProjectFileStamp, type ProjectWriteAnswer } from './nativeCommands';
import { partsBaseUnknown, partsCall } from './projectFileParts';
import { isLastingFailure, noteOutsideCopy, noteSaveOutcome, projectFolderGone, saveFailureKind, saveFolderMissing } from './saveNotices';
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

// Project folders this run found or made, by absolute path, and those whose last good write
// went to their root (the save journal, kept across runs). One that is gone since was moved,
// renamed or removed: it is never made again under the old name (a project.json there would be
// half a project, without its backup and media).
const knownFolders = new Set<string>();
const folderOf = (loc: StorageLocation, projectId: string) => `${trimTrailingSlashes(loc.absoluteBasePath)}/${projectId}`;
const noteFolder = (loc: StorageLocation, projectId: string) => void knownFolders.add(folderOf(loc, projectId));
const folderKnown = (loc: StorageLocation, projectId: string) => {
  if (knownFolders.has(folderOf(loc, projectId))) return true;
  const root = readSaveJournal()[projectId]?.root;
  return typeof root === 'string' && trimTrailingSlashes(root) === trimTrailingSlashes(loc.absoluteBasePath);
};
/** The project's folder (deleted with it) is no longer known, nor where its last write went. */
export function forgetProjectFolder(projectId: string): void {
  for (const folder of [...knownFolders]) if (folder.endsWith(`/${projectId}`)) knownFolders.delete(folder);
  forgetSaveJournal(projectId);
}

/** Test reset: a new fake file system knows no folder. */
export const resetProjectFoldersForTests = () => {
  knownFolders.clear();
  unopened.clear();
};

// A chosen save folder that is gone (moved, renamed or removed) is never made again: the
// operation fails as the folder's own failure, and the storage moves to the app-local folder.
async function requireRoot(loc: StorageLocation): Promise<void> {
  if (loc.mode === 'disk' && !(await fsExists(storageTarget(loc)))) throw saveFolderMissing(trimTrailingSlashes(loc.absoluteBasePath));
}

/** The project's folder in `loc`, made when it was never known; answers whether it was known. */
async function projectFolderIn(loc: StorageLocation, projectId: string, sub = ''): Promise<boolean> {
  const target = storageTarget(loc, projectId);
  if (folderKnown(loc, projectId)) {
    if (!(await fsExists(target))) {
      await requireRoot(loc);
      throw projectFolderGone(folderOf(loc, projectId));
    }
    if (sub) await ensureDir(storageTarget(loc, `${projectId}/${sub}`));
    noteFolder(loc, projectId);
    return true;
  }
  if (!(await fsExists(target))) await requireRoot(loc);
  await ensureDir(storageTarget(loc, sub ? `${projectId}/${sub}` : projectId));
  noteFolder(loc, projectId);
  return false;
}

// Projects a start found with their folder gone and no copy of their content anywhere: the canvas
// shows none of it, so nothing of this run is kept for them (a save when the folder is back would
// write that canvas over the project, and a recovery copy would at the next start).
const unopened = new Map<string, Error>();
export const isProjectUnopened = (projectId: string) => unopened.has(projectId);
/** Marks the project unopened for this run; answers the error its saves fail with. */
export function noteProjectUnopened(projectId: string, gone: Error): Error {
  const error = new Error(gone.message.replace(/\(mivo error folder-gone\)$/, '(mivo error folder-gone-unopened)'));
  unopened.set(projectId, error);
  return error;
}
function refuseUnopened(projectId: string) {
  const error = unopened.get(projectId);
  if (error) throw error;
}

/**
 * The error of a known project whose folder is not in the active root (moved, renamed or removed
 * while the app was closed), as its next save would fail; null when it is there or was never written.
 */
export async function missingProjectFolder(projectId: string): Promise<Error | null> {
  if (!isDesktop() || !isSafePathSegment(projectId)) return null;
  try {
    const loc = await getStorageLocation();
    if (!folderKnown(loc, projectId) || (await fsExists(storageTarget(loc, projectId)))) return null;
    return projectFolderGone(folderOf(loc, projectId));
  } catch {
    return null;
  }
}

export function createWorkspaceMeta(projects: ProjectListEntry[], currentProjectId: string): WorkspaceMeta {
  return { projects, currentProjectId, version: workspaceMetaVersion };
}

export async function readWorkspaceMeta(): Promise<WorkspaceMeta | null> {
  if (!isDesktop()) return null;
  try {
    return await withStorageFallback(async (loc) => {
      const target = storageTarget(loc, workspaceMetaFile);
      if (!(await fsExists(target))) {
        // No meta file because the chosen folder itself is gone: the run goes on in the app-local folder.
        await requireRoot(loc);
        return null;
      }
      return JSON.parse(await fsReadText(target)) as WorkspaceMeta;
    });
  } catch {
    return null;
  }
}

export async function writeWorkspaceMeta(meta: WorkspaceMeta): Promise<void> {
  if (!isDesktop()) throw new Error(fileStorageInactive);
  await withStorageFallback(async (loc) => {
    if (loc.mode === 'disk') await requireRoot(loc);
    else await ensureDir(storageTarget(loc));
    await fsWriteText(storageTarget(loc, workspaceMetaFile), toJsonText(meta));
  });
}

function parseSnapshotText(text: string): Record<string, unknown> {
  const parsed = JSON.parse(text) as Record<string, unknown>;
  if (!parsed || !Array.isArray(parsed.nodes) || !Array.isArray(parsed.edges)) throw new Error(snapshotMissingArrays);
  return parsed;
}

/** The stamp of a project.json as read, with the shell's word on whose content it is (null: unknown). */
export type ReadStamp = ProjectFileStamp & { own: boolean | null };

/** A project's snapshot as read, with the stamp of the bytes parsed (null: read without the shell);
 *  `fromBackup`: project.json was missing or unusable and project.json.bak was read. */
export interface ReadSnapshot {
  snapshot: Record<string, unknown>;
  stamp: ReadStamp | null;
  fromBackup: boolean;
}

const newline = 10;
const decoder = new TextDecoder();

/** project.json (or its backup) read once by the shell: its text and the stamp of those very bytes (null: none). */
async function readThroughShell(loc: StorageLocation, projectId: string, name = 'project.json'): Promise<{ text: string; stamp: ReadStamp } | null> {
  const root = await authorizedRoot(loc);
  const bytes = await readProjectFileBytes(`${root}/${projectId}/${name}`);
  if (!bytes) return null;
  const end = bytes.indexOf(newline);
  const head = JSON.parse(decoder.decode(bytes.subarray(0, end))) as ProjectFileStamp & { own?: unknown };
  const own = typeof head.own === 'boolean' ? head.own : null;
  const copyStamp = typeof head.copyStamp === 'number' ? { copyStamp: head.copyStamp } : {};
  return { text: decoder.decode(bytes.subarray(end + 1)), stamp: { size: head.size, mtimeMs: head.mtimeMs, sha256: head.sha256, own, ...copyStamp } };
}

/**
 * project.json, else project.json.bak, of the project in `loc`. `shell`: project.json is read by
 * the shell in one read that also tells its stamp. `onBlocked` hears of a project.json that
 * cannot be read as a file at all (a folder or a special file stands in its place, or a link
 * out of the app's reach), which no save can write either.
 */
async function readSnapshotIn(loc: StorageLocation, projectId: string, shell = false, onBlocked?: (error: unknown) => void): Promise<ReadSnapshot | null> {
  let found = false;
  let lastError: unknown = null;
  for (const name of ['project.json', 'project.json.bak']) {
    const target = storageTarget(loc, `${projectId}/${name}`);
    try {
      let text: string;
      let stamp: ReadStamp | null = null;
      if (shell) {
        const read = await readThroughShell(loc, projectId, name);
        if (!read) continue;
        found = true;
        ({ text, stamp } = read);
      } else {
        if (!(await fsExists(target))) continue;
        found = true;
        text = await fsReadText(target);
      }
      const snapshot = parseSnapshotText(text);
      const fromBackup = name !== 'project.json';
      if (fromBackup) console.warn(`Recovered project ${projectId} from project.json.bak`);
      if (shell) noteFolder(loc, projectId);
      return { snapshot, stamp, fromBackup };
    } catch (error) {
      found = true;
      if (name === 'project.json' && isLastingFailure(saveFailureKind(error))) onBlocked?.(error);
      lastError = error;
    }
  }
  if (!found) return null;
  throw lastError ?? new Error(snapshotUnreadable);
}

/** The project's snapshot (not normalised), or null. */
export async function readProjectSnapshotFile(projectId: string): Promise<Record<string, unknown> | null> {
  return (await readProjectFile(projectId)).file?.snapshot ?? null;
}

/**
 * The project's project.json (else its backup) in the active root, read once; `blocked`: the
 * error of a project.json that no save can write (see `readSnapshotIn`) where the read ended.
 */
export async function readProjectFile(projectId: string): Promise<{ file: ReadSnapshot | null; blocked: unknown }> {
  if (!isDesktop() || !isSafePathSegment(projectId)) return { file: null, blocked: null };
  let blocked: unknown = null;
  try {
    const file = await withStorageFallback((loc) => {
      blocked = null;
      return readSnapshotIn(loc, projectId, true, (error) => (blocked = error));
    });
    return { file, blocked };
  } catch {
    return { file: null, blocked };
  }
}

/** The project's project.json.bak in the active root with its stamp, or null (no fallback: start-up
 *  may build the recovery copy on it when project.json was changed outside). */
export async function readBackupFile(projectId: string): Promise<ReadSnapshot | null> {
  if (!isDesktop() || !isSafePathSegment(projectId)) return null;
  try {
    const read = await readThroughShell(await getStorageLocation(), projectId, 'project.json.bak');
    return read ? { snapshot: parseSnapshotText(read.text), stamp: read.stamp, fromBackup: true } : null;
  } catch {
    return null;
  }
}

/** The page shows the project.json it read (`stamp`): its content becomes the app's own. */
export async function holdReadProjectFile(projectId: string, stamp: ProjectFileStamp): Promise<void> {
  try {
    const root = await authorizedRoot(await getStorageLocation());
    await holdProjectFile(projectFilePath(root, projectId), stamp.size, stamp.sha256);
  } catch (error) {
    console.warn('Failed to record the project file shown:', error);
  }
}

/** What a folder holds under one of the page's project ids. */
export interface FolderProject {
  /** Its meta file lists the id. */
  listed: boolean;
  /** Its project.json (else its backup) as read, with the shell's stamp; null when none is there or none reads. */
  file: ReadSnapshot | null;
}

/** A folder about to become the save folder: its meta file's list (the entries with a usable
 *  id; empty without one) and what it holds under each of `ids` (only those it lists or has a
 *  folder of). Nothing is written, and the active storage is not used. */
export async function readFolderProjects(folder: string, ids: readonly string[]): Promise<{ listed: ProjectListEntry[]; found: Map<string, FolderProject> }> {
  const root = trimTrailingSlashes(folder);
  const loc: StorageLocation = { mode: 'disk', rootPath: root, absoluteBasePath: root };
  let listed: ProjectListEntry[] = [];
  try {
    const target = storageTarget(loc, workspaceMetaFile);
    if (await fsExists(target)) {
      const meta = JSON.parse(await fsReadText(target)) as Partial<WorkspaceMeta>;
      if (Array.isArray(meta.projects)) {
        listed = meta.projects.filter((e): e is ProjectListEntry => !!e && isSafePathSegment((e as ProjectListEntry).id) && typeof (e as ProjectListEntry).name === 'string');
      }
    }
  } catch (error) {
    console.warn('The chosen folder\'s project list could not be read:', error);
  }
  const found = new Map<string, FolderProject>();
  for (const id of ids) {
    if (!isSafePathSegment(id)) continue;
    const isListed = listed.some((e) => e.id === id);
    if (!isListed && !(await fsExists(storageTarget(loc, id)))) continue;
    let file: ReadSnapshot | null = null;
    try {
      file = await readSnapshotIn(loc, id, true);
    } catch {
      /* there, but no save can take it for the page's own */
    }
    found.set(id, { listed: isListed, file });
  }
  return { listed, found };
}

/** Reads a project under an absolute root other than the active one (no fallback). */
export async function readProjectSnapshotAt(absoluteRoot: string, projectId: string): Promise<Record<string, unknown> | null> {
  if (!isDesktop() || !isSafePathSegment(projectId)) return null;
  try {
    return (await readSnapshotIn({ mode: 'disk', rootPath: absoluteRoot, absoluteBasePath: absoluteRoot }, projectId))?.snapshot ?? null;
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
 *  length and the native side's stamp of the file written, when it reports one. `copyStamp`:
 *  the save clock's stamp of the snapshot's recovery copy (0: none), kept beside the file. */
export async function writeProjectJson(projectId: string, snapshot: CanvasSnapshot, copyStamp = 0): Promise<{ chars: number; stamp: ProjectFileStamp | null; outsideCopy: string | null }> {
  if (!isDesktop()) throw new Error(fileStorageInactive);
  requireSegment(projectId, '工程 ID');
  refuseUnopened(projectId);
  let chars = 0;
  return withStorageFallback(async (loc) => {
    const known = await projectFolderIn(loc, projectId);
    const root = await authorizedRoot(loc);
    const answer = await writeFileParts(projectFilePath(root, projectId), snapshot, (n) => (chars = n), { ...(known ? { folder: 'existing' } : {}), ...(copyStamp > 0 ? { copyStamp: String(copyStamp) } : {}) });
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
// the shell no longer holds that write's parts. `extra` headers: `folder` "existing" (the shell
// does not make the project folder again when it is gone) and the `copyStamp` of the snapshot.
async function writeFileParts(path: string, snapshot: CanvasSnapshot, noteChars: (chars: number) => void, extra: Record<string, string>): Promise<ProjectWriteAnswer | null> {
  const call = await partsCall(path, snapshot);
  noteChars(call.chars);
  try {
    const answer = await writeProjectFileParts({ ...call.headers, ...extra }, call.body);
    call.commit();
    return answer;
  } catch (error) {
    if (error !== partsBaseUnknown || !call.headers.base) throw error;
    const whole = await partsCall(path, snapshot, false);
    const answer = await writeProjectFileParts({ ...whole.headers, ...extra }, whole.body);
    whole.commit();
    return answer;
  }
}

const projectFilePath = (root: string, projectId: string) => `${root}/${projectId}/project.json`;

/** The root of `loc` (no trailing "/"), authorized once per run for the project file commands. */
async function authorizedRoot(loc: StorageLocation): Promise<string> {
  const root = trimTrailingSlashes(loc.absoluteBasePath);
  if (!writeAuthorizedRoots.has(root)) {
    await authorizePath(root);
    writeAuthorizedRoots.add(root);
  }
  return root;
}

export async function ensureProjectAssetFolders(projectId: string): Promise<void> {
  if (!isDesktop() || !isSafePathSegment(projectId)) return;
  try {
    await withStorageFallback(async (loc) => {
      if (!(await fsExists(storageTarget(loc, projectId)))) await requireRoot(loc);
      for (const folder of assetFolders) await ensureDir(storageTarget(loc, `${projectId}/assets/${folder}`));
      noteFolder(loc, projectId);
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
  refuseUnopened(projectId);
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
    await projectFolderIn(loc, projectId, `assets/${assetFolderForMimeType(type)}`);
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
