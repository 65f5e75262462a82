// Where the desktop build keeps projects: the chosen save folder ("disk") or the
// app-local `workspace` folder ("local"), with the fallback rule between them.
import { isDesktop } from '../shell/ipc';
import { fnv1aHex } from '../core/hash';
import { authorizePath, verifyWritableDirectory } from './nativeCommands';
import { isProjectFolderGone, noteSaveFolderLeft } from './saveNotices';
import { ensureDir, fsExists, fsWriteBytes, openDialog, resolveDirectory, trimTrailingSlashes, type BaseDir, type FsTarget } from './platformFs';
import { accountScopeChangedEvent, fixedKeys, getAccountId, readScopedItem, scopedKeyNames, writeScopedItem, type SaveMode } from '../shell/storageKeys';

export type { SaveMode };

export interface StorageLocation {
  mode: SaveMode;
  rootPath: string;
  absoluteBasePath: string;
}

interface ActiveLocation extends StorageLocation {
  baseDir?: BaseDir;
}

export const saveModeChangedEvent = 'mivo-ai-studio:save-mode-changed';
export const localWorkspaceFolder = 'workspace';
/** App-local folder of the accounts other than the one that owns `workspace`. */
export const accountWorkspacesFolder = 'workspace-accounts';

export const rootFolderRefusal = '不能选择系统根目录，请选择一个普通文件夹';
export const savePathRefusal = '不能选择系统根目录作为项目目录';
export const exportPathRefusal = '不能选择系统根目录作为导出目录';
export const desktopExportOnly = '桌面文件导出仅在客户端中可用';
export const noExportFolder = '没有可用的导出目录';
export const saveFolderDialogTitle = '选择 Mivo AI Studio 工作目录';
export const exportFolderDialogTitle = '选择图片与媒体导出文件夹';

let activeLocation: ActiveLocation | null = null;
let appLocalDataPath: string | null = null;
let pendingLocalLookup: Promise<string> | null = null;
let lastAuthorizedSaveRoot: string | null = null;
let pendingAuthorization: Promise<void> | null = null;
let pendingInitialization: Promise<void> | null = null;
let savePathUnusable = false;
// The chosen save folder the storage left for this run, once told (a new choice tells again).
let leftFolderTold: string | null = null;
/** Roots authorized before their first atomic project write this run. */
export const writeAuthorizedRoots = new Set<string>();

/** Test hook: forgets the module state of this page. */
export function resetStorageLocationForTests(): void {
  activeLocation = null;
  appLocalDataPath = null;
  pendingLocalLookup = null;
  lastAuthorizedSaveRoot = null;
  pendingAuthorization = null;
  pendingInitialization = null;
  savePathUnusable = false;
  leftFolderTold = null;
  writeAuthorizedRoots.clear();
}

export function isUsableFolderPath(value: unknown): boolean {
  if (typeof value !== 'string') return false;
  const trimmed = value.trim();
  if (!trimmed || trimmed === '/') return false;
  const bare = trimTrailingSlashes(trimmed);
  return bare !== '' && !/^[a-zA-Z]:$/.test(bare);
}

const normalizeFolder = (path: string) => trimTrailingSlashes(path.trim());

export const isFileStorageActive = () => isDesktop();

export function getSavePath(): string | null {
  const stored = readScopedItem(scopedKeyNames.savePath);
  return isUsableFolderPath(stored) ? normalizeFolder(stored as string) : null;
}

export function getExportPath(): string | null {
  const stored = readScopedItem(scopedKeyNames.exportPath);
  return isUsableFolderPath(stored) ? normalizeFolder(stored as string) : null;
}

export function setSavePath(path: string): void {
  if (!isUsableFolderPath(path)) throw new Error(savePathRefusal);
  lastAuthorizedSaveRoot = null;
  pendingAuthorization = null;
  savePathUnusable = false;
  activeLocation = null;
  writeAuthorizedRoots.clear();
  if (!writeScopedItem(scopedKeyNames.savePath, normalizeFolder(path))) throw new Error('保存路径写入失败：浏览器存储空间不足');
}

export function setExportPath(path: string): void {
  if (!isUsableFolderPath(path)) throw new Error(exportPathRefusal);
  if (!writeScopedItem(scopedKeyNames.exportPath, normalizeFolder(path))) throw new Error('导出路径写入失败：浏览器存储空间不足');
}

export function getSaveMode(): SaveMode {
  if (!isDesktop()) return 'local';
  if (activeLocation) return activeLocation.mode;
  return getSavePath() && !savePathUnusable ? 'disk' : 'local';
}

export function onSaveModeChanged(listener: (mode: SaveMode) => void): () => void {
  if (typeof window === 'undefined') return () => undefined;
  const handler = (event: Event) => {
    const mode = (event as CustomEvent<{ mode?: SaveMode }>).detail?.mode;
    if (mode) listener(mode);
  };
  window.addEventListener(saveModeChangedEvent, handler);
  return () => window.removeEventListener(saveModeChangedEvent, handler);
}

/** An account id as one folder name: kept when plain, else made plain and tagged with its hash. */
export function accountFolderName(accountId: string): string {
  if (/^[A-Za-z0-9_-]{1,64}$/.test(accountId)) return accountId;
  return `${accountId.replace(/[^A-Za-z0-9_-]+/g, '_').slice(0, 48)}-${fnv1aHex(new TextEncoder().encode(accountId))}`;
}

/**
 * The app-local folder (relative to the app's local data folder) of the signed-in
 * account. The folder and its meta file hold one account's projects only: the first
 * account to use it (the one that took over the workspace of before any sign-in,
 * when there is one) keeps `workspace`, every other account has a folder of its own.
 */
export function localWorkspaceFolderOf(accountId: string = getAccountId()): string {
  if (!accountId) return localWorkspaceFolder;
  let owner: string | null = null;
  try {
    owner = localStorage.getItem(fixedKeys.localWorkspaceAccount) || localStorage.getItem(fixedKeys.workspaceClaimedBy);
    if (!owner) {
      owner = accountId;
      localStorage.setItem(fixedKeys.localWorkspaceAccount, owner);
    }
  } catch {
    /* unreadable storage: the shared folder, as before */
  }
  return !owner || owner === accountId ? localWorkspaceFolder : `${accountWorkspacesFolder}/${accountFolderName(accountId)}`;
}

async function lookUpAppLocalData(): Promise<string> {
  if (appLocalDataPath) return appLocalDataPath;
  if (!isDesktop()) throw new Error('内部存储仅在桌面客户端中可用');
  if (!pendingLocalLookup) {
    pendingLocalLookup = resolveDirectory('AppLocalData')
      .then((dir) => {
        appLocalDataPath = trimTrailingSlashes(dir);
        return appLocalDataPath;
      })
      .finally(() => {
        pendingLocalLookup = null;
      });
  }
  return pendingLocalLookup;
}

const appLocalWorkspacePath = () => (appLocalDataPath ? `${appLocalDataPath}/${localWorkspaceFolderOf()}` : null);

// Another account's projects never go to the folders of the one before: its save
// folder setting is its own, and so is its app-local folder.
function forgetLocationOfPreviousAccount(): void {
  activeLocation = null;
  lastAuthorizedSaveRoot = null;
  pendingAuthorization = null;
  savePathUnusable = false;
}
if (typeof window !== 'undefined') window.addEventListener(accountScopeChangedEvent, forgetLocationOfPreviousAccount);

function diskLocation(folder: string): ActiveLocation {
  return { mode: 'disk', rootPath: folder, absoluteBasePath: folder };
}

async function localLocation(): Promise<ActiveLocation> {
  const base = await lookUpAppLocalData();
  const folder = localWorkspaceFolderOf();
  return { mode: 'local', rootPath: folder, absoluteBasePath: `${base}/${folder}`, baseDir: 'AppLocalData' };
}

function setStorageLocation(next: ActiveLocation): void {
  const oldMode = activeLocation?.mode;
  activeLocation = next;
  if (next.mode === 'disk') savePathUnusable = false;
  else if (getSavePath()) savePathUnusable = true;
  if (next.mode !== oldMode && typeof window !== 'undefined') {
    window.dispatchEvent(new CustomEvent(saveModeChangedEvent, { detail: { mode: next.mode } }));
  }
}

export async function authorizeSaveRoot(folder: string | null = getSavePath()): Promise<string | null> {
  if (!isDesktop() || !folder || folder === lastAuthorizedSaveRoot) return folder;
  if (pendingAuthorization) {
    await pendingAuthorization;
    return folder;
  }
  const attempt = authorizePath(folder).then(
    () => {
      lastAuthorizedSaveRoot = folder;
      savePathUnusable = false;
    },
    (error: unknown) => {
      lastAuthorizedSaveRoot = null;
      savePathUnusable = true;
      throw error;
    },
  );
  pendingAuthorization = attempt;
  try {
    await attempt;
  } finally {
    if (pendingAuthorization === attempt) pendingAuthorization = null;
  }
  return folder;
}

export async function initFileStorage(): Promise<void> {
  if (!isDesktop()) return;
  if (pendingInitialization) return pendingInitialization;
  const run = (async () => {
    await lookUpAppLocalData();
    if (activeLocation) return;
    const folder = getSavePath();
    let next: ActiveLocation;
    if (!folder) {
      next = await localLocation();
    } else {
      try {
        await authorizeSaveRoot(folder);
        next = diskLocation(folder);
      } catch (error) {
        console.warn('Falling back to app-local storage:', error);
        next = await localLocation();
        tellFolderLeft(folder, error);
      }
    }
    if (!activeLocation) setStorageLocation(next);
  })();
  pendingInitialization = run;
  try {
    await run;
  } finally {
    pendingInitialization = null;
  }
}

async function ensureLocation(): Promise<ActiveLocation> {
  if (!activeLocation) await initFileStorage();
  if (!activeLocation) setStorageLocation(await localLocation());
  return activeLocation as ActiveLocation;
}

export async function getStorageLocation(): Promise<StorageLocation> {
  const { mode, rootPath, absoluteBasePath } = await ensureLocation();
  return { mode, rootPath, absoluteBasePath };
}

/** The file-service target of a path under a location's root ('' for the root). */
export function storageTarget(location: StorageLocation & { baseDir?: BaseDir }, relative = ''): FsTarget {
  const rel = relative.replace(/^\/+/, '');
  if (location.baseDir) return { path: rel ? `${location.rootPath}/${rel}` : location.rootPath, baseDir: location.baseDir };
  return { path: rel ? `${location.absoluteBasePath}/${rel}` : location.absoluteBasePath };
}

// Once per folder left: the user learns the edits no longer go where they chose.
function tellFolderLeft(folder: string, error: unknown): void {
  if (leftFolderTold === folder) return;
  leftFolderTold = folder;
  noteSaveFolderLeft(folder, error);
}

export async function fallBackToAppLocalStorage(error: unknown): Promise<ActiveLocation> {
  const left = activeLocation?.mode === 'disk' ? activeLocation.absoluteBasePath : null;
  const local = await localLocation();
  console.warn('Falling back to app-local storage:', error);
  setStorageLocation(local);
  if (left) tellFolderLeft(left, error);
  return local;
}

export type StorageOperation<T> = (location: StorageLocation & { baseDir?: BaseDir }) => Promise<T>;

export async function withStorageFallback<T>(operation: StorageOperation<T>): Promise<T> {
  const location = await ensureLocation();
  try {
    return await operation(location);
  } catch (error) {
    // A project folder moved while open is no failure of the save folder: the app-local one
    // must not get half of that project either.
    if (location.mode !== 'disk' || isProjectFolderGone(error)) throw error;
    const local = activeLocation && activeLocation.mode === 'local' ? activeLocation : await fallBackToAppLocalStorage(error);
    return operation(local);
  }
}

export async function verifyWritableFolder(path: string): Promise<void> {
  if (!isUsableFolderPath(path)) throw new Error(rootFolderRefusal);
  await verifyWritableDirectory(normalizeFolder(path));
}

async function downloadFolder(): Promise<string> {
  return trimTrailingSlashes(await resolveDirectory('Download'));
}

function singlePath(answer: string | string[] | null): string | null {
  if (typeof answer === 'string') return answer;
  if (Array.isArray(answer) && answer.length === 1 && typeof answer[0] === 'string') return answer[0];
  return null;
}

/**
 * The save-folder dialog and the write probe (which authorizes the folder): resolves to the
 * folder chosen, or null when nothing was; nothing is changed yet (`switchToSaveFolder` does).
 */
export async function chooseSaveFolder(): Promise<string | null> {
  if (!isDesktop()) return null;
  const defaultPath = getSavePath() ?? (await downloadFolder().catch(() => undefined));
  const picked = singlePath(await openDialog({ directory: true, multiple: false, defaultPath, title: saveFolderDialogTitle }));
  if (!picked) return null;
  if (!isUsableFolderPath(picked)) throw new Error(rootFolderRefusal);
  const folder = normalizeFolder(picked);
  await verifyWritableFolder(folder);
  return folder;
}

/** Makes the chosen, probed `folder` the save folder and the active disk location. */
export async function switchToSaveFolder(folder: string): Promise<void> {
  setSavePath(folder);
  lastAuthorizedSaveRoot = folder;
  leftFolderTold = null;
  setStorageLocation(diskLocation(folder));
  await ensureDir({ path: folder });
}

/** The dialog, the probe and the switch at once (the project store joins a folder's projects on its own). */
export async function pickSaveFolder(): Promise<string | null> {
  const folder = await chooseSaveFolder();
  if (!folder) return null;
  await switchToSaveFolder(folder);
  return folder;
}

export async function pickExportFolder(): Promise<string | null> {
  if (!isDesktop()) return null;
  const defaultPath = getExportPath() ?? getSavePath() ?? (await downloadFolder().catch(() => undefined));
  const picked = singlePath(await openDialog({ directory: true, multiple: false, defaultPath, title: exportFolderDialogTitle }));
  if (!picked) return null;
  if (!isUsableFolderPath(picked)) throw new Error(rootFolderRefusal);
  const folder = normalizeFolder(picked);
  await verifyWritableFolder(folder);
  setExportPath(folder);
  return folder;
}

export async function ensureExportFolder(): Promise<string | null> {
  if (!isDesktop()) return null;
  const chosen = getExportPath();
  if (chosen) {
    await authorizePath(chosen);
    await ensureDir({ path: chosen });
    return chosen;
  }
  const savePath = getSavePath();
  const base = savePath ?? (await downloadFolder());
  const folder = `${base}/${savePath ? 'Exports' : 'MivoAI Studio'}`;
  // Without a chosen save folder only the app's own export folder is opened, never all of Downloads.
  await authorizePath(savePath ?? folder);
  await ensureDir({ path: folder });
  return folder;
}

/** Splits a target path into stem and extension (the dot must be in the last segment). */
export function splitExtension(target: string): { stem: string; extension: string } {
  const slash = target.lastIndexOf('/');
  const dot = target.lastIndexOf('.');
  if (dot > slash) return { stem: target.slice(0, dot), extension: target.slice(dot) };
  return { stem: target, extension: '' };
}

/** First free name: target, then stem-2.ext, stem-3.ext, ... */
export async function uniqueTargetPath(target: string, exists: (path: string) => Promise<boolean>): Promise<string> {
  const { stem, extension } = splitExtension(target);
  let candidate = target;
  for (let counter = 2; await exists(candidate); counter += 1) candidate = `${stem}-${counter}${extension}`;
  return candidate;
}

export async function writeExportFile(relativePath: string, bytes: Uint8Array): Promise<string> {
  if (!isDesktop()) throw new Error(desktopExportOnly);
  const folder = await ensureExportFolder();
  if (!folder) throw new Error(noExportFolder);
  const rel = relativePath.replace(/^\/+|\/+$/g, '');
  if (rel.split('/').some((s) => s === '..') || rel.includes('\\')) throw new Error('导出文件名无效');
  const slash = rel.lastIndexOf('/');
  if (slash > 0) await ensureDir({ path: `${folder}/${rel.slice(0, slash)}` });
  const target = await uniqueTargetPath(`${folder}/${rel}`, (p) => fsExists({ path: p }));
  await fsWriteBytes({ path: target }, bytes);
  return target;
}

export function toAbsoluteStoragePath(relative: string): string | null {
  if (!isDesktop()) return null;
  if (activeLocation?.mode === 'disk') return `${activeLocation.absoluteBasePath}/${relative}`;
  const local = appLocalWorkspacePath();
  if (local) return `${local}/${relative}`;
  const savePath = getSavePath();
  return savePath ? `${savePath}/${relative}` : null;
}
