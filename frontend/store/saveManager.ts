// The save manager: the one writer of the stored copies of a project. The web-storage copy
// (`project_data`, `projects`, `current_project`), the recovery file with its journal and every
// project.json write of the page go through here; the project store and the workspace call it.
// Project file requests are coalesced: a write takes the newest snapshot asked for, and a
// request that a newer write has covered ends without writing. A large project's write waits
// until the requests pause, so typing into it builds and sends the whole text once, after the typing.
import { logError, logInfo, logWarn } from '../shell/appLog';
import { isDesktop } from '../shell/ipc';
import { currentStoragePrefix, readScopedItem, scopedKeyNames, scopedStorageKey, writeScopedItem } from '../shell/storageKeys';
import { isProjectUnopened, readProjectSnapshotAt, readSaveJournal, writeProjectJson } from './projectFiles';
import { trimTrailingSlashes } from './platformFs';
import { withStorageFallback } from './storageLocation';
import { approxChars, projectDataText } from './recordJson';
import { keepsCopyInFile, noteFileHolds, overflowRecoveryCopy, overflowsWebStorage, recoveryCopyKept, reportRecoveryCopy } from './recoveryFile';
import { copyStampOf, markDiskWritten, markRecoveryWritten, nextStamp } from './saveClock';
import { normalizeProjectData, normalizeProjectSnapshot, type CanvasSnapshot, type ProjectListEntry } from './snapshot';

type ProjectDataMap = Record<string, CanvasSnapshot>;

export function writeLocal(name: string, value: string): void {
  localStorage.setItem(scopedStorageKey(name), value);
}

// The last text read or written as `project_data` and its map: while storage still holds
// that text, reading it again needs no parse. Maps are never changed in place.
let storedDataCache: { raw: string; map: ProjectDataMap } | null = null;

/** `project_data` as stored, or `fallback` when absent, empty or unreadable. */
export function readStoredProjectDataOr(fallback: ProjectDataMap): ProjectDataMap {
  const raw = readScopedItem(scopedKeyNames.projectData);
  if (!raw) return fallback;
  if (storedDataCache && storedDataCache.raw === raw) return storedDataCache.map;
  try {
    const map = normalizeProjectData(JSON.parse(raw));
    storedDataCache = { raw, map };
    return map;
  } catch {
    return fallback;
  }
}

/** The map of `raw` when it is the `project_data` text last read or written (no parse needed). */
function knownProjectData(raw: string): ProjectDataMap | null {
  return storedDataCache && storedDataCache.raw === raw ? storedDataCache.map : null;
}

/** `raw`, the text of `map`, was stored as `project_data`. */
function noteProjectDataWritten(raw: string, map: Record<string, unknown>): void {
  storedDataCache = { raw, map: normalizeProjectData(map) };
}

/** Writes `project_data` (a project the start could not open apart); the same text as the last write is not written again. */
export function writeProjectDataLocal(map: ProjectDataMap): void {
  const text = projectDataText(Object.keys(map).some(isProjectUnopened) ? Object.fromEntries(Object.entries(map).filter(([id]) => !isProjectUnopened(id))) : map);
  if (storedDataCache?.raw === text && readScopedItem(scopedKeyNames.projectData) === text) {
    storedDataCache = { raw: text, map };
    return;
  }
  writeLocal(scopedKeyNames.projectData, text);
  storedDataCache = { raw: text, map };
}

// The value the workspace's copy wrote last and its parse: while storage still holds that
// text, the next copy starts from it instead of parsing the whole map again.
let lastWorkspaceCopy: { text: string; data: Record<string, unknown> } | null = null;

/**
 * The workspace's recovery copy of `snapshot` under the account scope `prefix`: the project's
 * entry of `project_data` (a desktop project too large for web storage goes to the recovery
 * file, as a journal line of what changed), then the list and the current id. Answers false
 * when it could not be written (logged).
 */
export function writeWorkspaceCopy(projectId: string, snapshot: object, projects: readonly ProjectListEntry[], prefix = currentStoragePrefix()): boolean {
  if (isProjectUnopened(projectId)) return false;
  try {
    const key = scopedKeyNames.projectData;
    const text = readScopedItem(key, prefix);
    const last = lastWorkspaceCopy;
    lastWorkspaceCopy = null;
    // The text this copy or the store wrote last is not parsed again.
    const known = text && last && last.text === text ? last.data : text ? knownProjectData(text) : null;
    const data: Record<string, unknown> = known ? { ...known } : text ? JSON.parse(text) : {};
    data[projectId] = snapshot;
    const inFile = isDesktop() && keepsCopyInFile(projectId, snapshot, prefix);
    const next = inFile ? '' : projectDataText(data);
    // The store's save of the same graph may have stored this very text already.
    if (inFile || (next !== text && !writeScopedItem(key, next, prefix))) {
      if (!isDesktop()) throw new Error('storage refused the write');
      // Too large for web storage: the desktop keeps this copy in the recovery file.
      overflowRecoveryCopy(data, projectId, snapshot, nextStamp(), prefix).catch((error) => logError('project-save', 'Failed to persist desktop cloud local project', error));
    } else {
      lastWorkspaceCopy = { text: next, data };
      noteProjectDataWritten(next, data);
      if (isDesktop()) {
        // The same copy again is no newer work: a start must not take it for edits pending.
        if (next !== text) markRecoveryWritten(projectId, prefix);
        reportRecoveryCopy(null);
      }
    }
    const list = JSON.stringify(projects);
    if (readScopedItem(scopedKeyNames.projects, prefix) !== list) writeScopedItem(scopedKeyNames.projects, list, prefix);
    if (readScopedItem(scopedKeyNames.currentProject, prefix) !== projectId) writeScopedItem(scopedKeyNames.currentProject, projectId, prefix);
    return true;
  } catch (error) {
    logError('project-save', 'Failed to persist desktop cloud local project', error);
    return false;
  }
}

interface FileState {
  /** The newest request: its number, snapshot and the recovery copy's stamp of it (0: none). */
  latest: { seq: number; snapshot: CanvasSnapshot; stamp: number } | null;
  /** The newest request whose snapshot (or a newer one) the file holds. */
  written: number;
  /** When the latest request came. */
  askedAt: number;
  /** Characters of the last text written. */
  chars: number;
}

const files = new Map<string, FileState>();
let lastSeq = 0;

/** Writes of texts this long wait for requests to pause this long (at most `longestWaitMs` in all). */
export const largeFileChars = 8_000_000;
export const largeFileQuietMs = 700;
// Sending a large text keeps the bridge busy for a second or more, and the journal lines of
// keys typed meanwhile wait behind it: while typing goes on the journal holds the keys.
const longestWaitMs = 15_000;

const stateOf = (projectId: string) => {
  let state = files.get(projectId);
  if (!state) files.set(projectId, (state = { latest: null, written: 0, askedAt: 0, chars: 0 }));
  return state;
};

/** Asks for `snapshot` (the recovery copy of `stamp`, 0 when it has none) to be written as the
 *  project's file; answers the request's number. */
export function requestProjectFile(projectId: string, snapshot: CanvasSnapshot, stamp = 0): number {
  const state = stateOf(projectId);
  lastSeq += 1;
  state.latest = { seq: lastSeq, snapshot, stamp };
  state.askedAt = Date.now();
  return lastSeq;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// When the shown graph last changed: the timed saves that ask for the file are debounced, so
// typing goes on between two of them; a large write waits for the edits themselves to pause.
let editedAt: () => number = () => 0;
/** The workspace tells when its graph last changed (its store's clock). */
export function watchEdits(clock: () => number): () => void {
  editedAt = clock;
  return () => {
    if (editedAt === clock) editedAt = () => 0;
  };
}

/**
 * Brings the project's file up to request `seq` (run it in the store's save queue): writes
 * the newest snapshot asked for, unless a write since the request already holds it.
 */
export async function writeRequestedProjectFile(projectId: string, seq: number): Promise<void> {
  const state = stateOf(projectId);
  if (state.written >= seq || !state.latest) return;
  // Before its first write the size is guessed from the records.
  const chars = state.chars || approxChars(state.latest.snapshot.nodes);
  if (chars >= largeFileChars) {
    const started = Date.now();
    for (;;) {
      const quietFor = Date.now() - Math.max(state.askedAt, editedAt());
      const left = Math.min(largeFileQuietMs - quietFor, started + longestWaitMs - Date.now());
      if (left <= 0) break;
      await sleep(left);
    }
  }
  const { seq: newest, snapshot, stamp } = state.latest;
  if (state.written >= newest) return;
  // The recovery file's lines of this snapshot are kept first: its journal then holds all
  // the file does, whatever step of the write a kill meets.
  await recoveryCopyKept(projectId);
  const written = await writeProjectJson(projectId, snapshot, stamp);
  state.chars = written.chars;
  state.written = Math.max(state.written, newest);
  if (!stamp) return;
  // The save clock names the file by its content: a start finds which copy it holds even when
  // the journal could not be written (its disk full) and so still ends with older lines.
  markDiskWritten(projectId, stamp, written.stamp?.sha256);
  if (written.stamp) void noteFileHolds(projectId, stamp, written.stamp.sha256).catch((error) => logWarn('project-save', 'Recovery journal could not note the file write', error));
}

/**
 * The store's recovery copy of `snapshot` (`map`: the stored project data holding it): web
 * storage, or on the desktop the recovery file when the project is too large for it. Answers
 * the copy's save-clock stamp on the desktop (0 in the browser build); throws when the
 * browser build's storage refused it.
 */
export function writeStoreCopy(projectId: string, map: ProjectDataMap, snapshot: CanvasSnapshot, unchanged = false): number {
  const desktop = isDesktop();
  if (isProjectUnopened(projectId)) return 0;
  try {
    if (desktop && keepsCopyInFile(projectId, snapshot)) throw new Error('storage refused the write');
    writeProjectDataLocal(map);
    if (!desktop) return 0;
    // The copy stored already (`unchanged`) keeps its stamp: it is no newer than the file that holds it.
    const kept = unchanged ? copyStampOf(projectId) : 0;
    const stamp = kept || markRecoveryWritten(projectId);
    reportRecoveryCopy(null);
    return stamp;
  } catch (error) {
    if (!desktop) throw error;
    if (!overflowsWebStorage(projectId)) logWarn('project-save', 'Recovery copy could not be written to web storage', error);
    const stamp = nextStamp();
    overflowRecoveryCopy(map, projectId, snapshot, stamp).catch((e) => logWarn('project-save', 'Recovery file could not be written', e));
    return stamp;
  }
}

/** What was asked for the project's file goes: its id now names another project. */
export function forgetProjectFileRequests(projectId: string): void {
  files.delete(projectId);
}

/** Writes `snapshot` (the recovery copy of `stamp`, if any) as the project's file now (behind nothing but the caller's queue). */
export function writeProjectFileNow(projectId: string, snapshot: CanvasSnapshot, stamp = 0): Promise<void> {
  return writeRequestedProjectFile(projectId, requestProjectFile(projectId, snapshot, stamp));
}

/**
 * Start-up reconciliation: a project whose last good write went to another root
 * than the active one is copied into the active root. Answers the ids carried over.
 */
export async function carrySavesIntoActiveRoot(projectIds: readonly string[]): Promise<string[]> {
  if (!isDesktop()) return [];
  const journal = readSaveJournal();
  const carried: string[] = [];
  let activeRoot: string;
  try {
    activeRoot = trimTrailingSlashes((await withStorageFallback(async (loc) => loc)).absoluteBasePath);
  } catch {
    return [];
  }
  for (const id of projectIds) {
    const entry = journal[id];
    if (!entry || typeof entry.root !== 'string' || trimTrailingSlashes(entry.root) === activeRoot) continue;
    const newer = await readProjectSnapshotAt(entry.root, id);
    if (!newer) continue;
    try {
      await writeProjectFileNow(id, normalizeProjectSnapshot(newer));
      logInfo('project-save', 'Carried newer project copy into the active storage root', { projectId: id, from: entry.root, to: activeRoot, savedAt: entry.savedAt });
      carried.push(id);
    } catch (error) {
      logWarn('project-save', 'Failed to carry newer project copy into the active storage root', error);
    }
  }
  return carried;
}
