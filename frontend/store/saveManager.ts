// The save manager: the one writer of the stored copies of a project. The web-storage copy
// (`project_data`, `projects`, `current_project`), the recovery file with its journal and every
// project.json write of the page go through here; the project store and the workspace call it.
// Project file requests are coalesced: a write takes the newest snapshot asked for, and a
// request that a newer write has covered ends without writing. A large project's write waits
// until the requests pause, so typing into it builds and sends the whole text once, after the typing.
import { logError } from '../shell/appLog';
import { isDesktop } from '../shell/ipc';
import { currentStoragePrefix, readScopedItem, scopedKeyNames, scopedStorageKey, writeScopedItem } from '../shell/storageKeys';
import { writeProjectJson } from './projectFiles';
import { projectDataText } from './recordJson';
import { approxChars, keepsCopyInFile, overflowRecoveryCopy, reportRecoveryCopy } from './recoveryFile';
import { markFileStamp, markRecoveryWritten, nextStamp } from './saveClock';
import { normalizeProjectData, type CanvasSnapshot, type ProjectListEntry } from './snapshot';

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
export function knownProjectData(raw: string): ProjectDataMap | null {
  return storedDataCache && storedDataCache.raw === raw ? storedDataCache.map : null;
}

/** `raw`, the text of `map`, was stored as `project_data`. */
export function noteProjectDataWritten(raw: string, map: Record<string, unknown>): void {
  storedDataCache = { raw, map: normalizeProjectData(map) };
}

/** Writes `project_data`; the same text as the last write is not written again. */
export function writeProjectDataLocal(map: ProjectDataMap): void {
  const text = projectDataText(map);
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
        markRecoveryWritten(projectId, prefix);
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
  latest: { seq: number; snapshot: CanvasSnapshot } | null;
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

/** Asks for `snapshot` to be written as the project's file; answers the request's number. */
export function requestProjectFile(projectId: string, snapshot: CanvasSnapshot): number {
  const state = stateOf(projectId);
  lastSeq += 1;
  state.latest = { seq: lastSeq, snapshot };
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
  const { seq: newest, snapshot } = state.latest;
  if (state.written >= newest) return;
  const written = await writeProjectJson(projectId, snapshot);
  state.chars = written.chars;
  state.written = Math.max(state.written, newest);
  if (written.stamp) markFileStamp(projectId, written.stamp);
}

/** Writes `snapshot` as the project's file now (behind nothing but the caller's queue). */
export function writeProjectFileNow(projectId: string, snapshot: CanvasSnapshot): Promise<void> {
  return writeRequestedProjectFile(projectId, requestProjectFile(projectId, snapshot));
}
