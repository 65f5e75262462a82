// The project store: the project list, the current project and every project's
// snapshot, kept as recovery copies in web storage and, in the desktop build, as
// project folders on disk behind one ordered save queue.
import { useEffect, useMemo, useState, type SetStateAction } from 'react';
import { RecordStore, useRecord } from '../core/recordStore';
import { logError, logInfo, logWarn } from '../shell/appLog';
import { isDesktop } from '../shell/ipc';
import {
  createWorkspaceMeta,
  describePersistenceError,
  ensureProjectAssetFolders,
  forgetProjectFolder,
  holdReadProjectFile,
  readProjectFile,
  removeStoragePath,
  writeWorkspaceMeta,
} from './projectFiles';
import { readStoredProjectDataOr, requestProjectFile, writeLocal, writeProjectDataLocal, writeProjectFileNow, writeRequestedProjectFile, writeStoreCopy } from './saveManager';
import {
  defaultProjectId,
  defaultProjectName,
  emptyProjectSnapshot,
  normalizeProjectData,
  normalizeProjectSnapshot,
  normalizedOnce,
  projectNameOf,
  readCurrentProjectId,
  readProjectList,
  readStoredProjectData,
  sameJsonValue,
  type CanvasSnapshot,
  type ProjectListEntry,
} from './snapshot';
import { accountScopeChangedEvent, currentStoragePrefix, scopedKeyNames, scopedStorageKey } from '../shell/storageKeys';
import { getSaveMode, onSaveModeChanged, type SaveMode } from './storageLocation';
import { recoveryCopyEvent, recoveryCopyRefusal, withoutOverflowing } from './recoveryFile';
import { joinSaveFolder } from './saveFolderJoin';
import { isLastingFailure, noteSaveOutcome, saveFailureKind } from './saveNotices';
import { startFromDisk, type StartupHost } from './projectStartup';

export type SaveStatus = 'idle' | 'saving' | 'saved' | 'failed';
export type ProjectDataMap = Record<string, CanvasSnapshot>;
export type ProjectInitializer = (projectId: string) => CanvasSnapshot | Promise<CanvasSnapshot>;

/** What the views show of the store. */
export interface ProjectFields {
  projects: ProjectListEntry[];
  currentProjectId: string;
  projectData: ProjectDataMap;
  projectName: string;
  isHydrated: boolean;
  saveStatus: SaveStatus;
  saveError: string | null;
  saveMode: SaveMode;
}

export interface ProjectStoreValue extends ProjectFields {
  /** The store itself, for what lives as long as it (the workspace's save). */
  store: ProjectStore;
  /** The fields as a record, for what follows them without a render. */
  record: RecordStore<ProjectFields>;
  switchProject(projectId: string): Promise<{ projectId: string; data: CanvasSnapshot | null }>;
  renameProject(projectId: string, name: string): void;
  deleteProject(projectId: string): Promise<{ currentProjectId: string; currentData: CanvasSnapshot | null }>;
  createProject(name: string, initializer?: ProjectInitializer): Promise<{ id: string; data: CanvasSnapshot }>;
  saveProjectSnapshot(projectId: string, snapshot: unknown, options?: SaveSnapshotOptions): Promise<void>;
  joinSaveFolder(folder: string): Promise<void>;
}


export interface SaveSnapshotOptions {
  /** Who saved it: a workspace recognises its own saves by this and never loads them back. */
  writer?: string;
}

/** The save that produced a `projectData` entry: its sequence number and writer. */
export interface SnapshotRevision {
  revision: number;
  writer: string | null;
}

// Entries made by `saveProjectSnapshot` carry their revision; every other entry (read from
// disk, another window, a created or switched project) has none and counts as from outside.
const entryRevisions = new WeakMap<object, SnapshotRevision>();
let lastRevision = 0;

export function snapshotRevisionOf(entry: unknown): SnapshotRevision | undefined {
  return entry && typeof entry === 'object' ? entryRevisions.get(entry) : undefined;
}

const log = 'project-save';

// The time part of the last id handed out: ids never repeat, even for two
// projects created in the same millisecond.
let lastProjectMs = 0;

export function newProjectId(now = Date.now()): string {
  lastProjectMs = Math.max(now, lastProjectMs + 1);
  return `project-${lastProjectMs}`;
}

function counts(snapshot: CanvasSnapshot | undefined) {
  return { nodeCount: snapshot?.nodes.length ?? 0, edgeCount: snapshot?.edges.length ?? 0 };
}

// Projects whose latest save did not reach the place it is kept (browser: web storage;
// desktop: project.json): leaving the page must not pass for safe.
const unsavedProjects = new Set<string>();
export const isProjectUnsaved = (projectId: string) => unsavedProjects.has(projectId);

/** Keeps the old value when the new one is the same JSON value. */
function keepIfSame<T>(next: T) {
  return (previous: T) => (sameJsonValue(previous, next) ? previous : next);
}

type Persisted = Pick<ProjectFields, 'projects' | 'currentProjectId' | 'projectData'>;

/**
 * The project store as a record: the fields the views show, and the operations on them behind
 * one ordered queue of file tasks. After hydration every change of the list, the current id or
 * the snapshots is written once, at the end of the task that made it.
 */
export class ProjectStore {
  readonly record: RecordStore<ProjectFields>;
  private readonly desktop = isDesktop();
  private hydrated = false;
  private saveCounter = 0;
  private pendingTasks = 0;
  private saveChain: Promise<unknown> = Promise.resolve();
  private persisted: Persisted;
  private persistQueued = false;
  // A project file that cannot be written at all (a folder in its place, its folder moved away):
  // the status stays failed until a write of that project goes through, whatever else is saved.
  private stuck: { projectId: string; error: unknown } | null = null;

  constructor() {
    const projects = readProjectList();
    const currentProjectId = readCurrentProjectId();
    this.record = new RecordStore<ProjectFields>({
      projects,
      currentProjectId,
      projectData: readStoredProjectData(),
      projectName: projectNameOf(projects, currentProjectId),
      isHydrated: false,
      saveStatus: 'idle',
      saveError: null,
      saveMode: getSaveMode(),
    });
    this.persisted = this.persistedNow();
    this.record.subscribe(() => this.queuePersist());
  }

  private get now() {
    return this.record.get();
  }
  private persistedNow(): Persisted {
    const { projects, currentProjectId, projectData } = this.now;
    return { projects, currentProjectId, projectData };
  }
  private setProjects(action: SetStateAction<ProjectListEntry[]>) {
    this.record.set('projects', action);
  }
  private setProjectData(action: SetStateAction<ProjectDataMap>) {
    this.record.set('projectData', action);
  }
  private setStatus(status: SaveStatus, error: string | null) {
    this.record.set('saveStatus', status);
    this.record.set('saveError', error);
  }
  private setCurrent(id: string, list: ProjectListEntry[]) {
    this.record.set('currentProjectId', id);
    this.record.set('projectName', projectNameOf(list, id));
  }

  // A refused recovery copy keeps the status failed until a copy is kept again; so does a
  // project file that cannot be written.
  private markSaved = () => {
    this.record.set('saveMode', getSaveMode());
    const stuck = this.stuck && this.stuck.projectId === this.now.currentProjectId ? describePersistenceError(this.stuck.error) : null;
    const refused = stuck ?? recoveryCopyRefusal();
    this.setStatus(refused ? 'failed' : 'saved', refused);
  };

  private noteProjectWrite(projectId: string, error: unknown | null) {
    if (isLastingFailure(error === null ? null : saveFailureKind(error))) this.stuck = { projectId, error };
    else if (this.stuck?.projectId === projectId) this.stuck = null;
  }

  private markSaveFailed = (error: unknown) => {
    const text = describePersistenceError(error);
    this.record.set('saveMode', getSaveMode());
    this.setStatus('failed', text);
    logError(log, text, error);
  };

  private enqueueSave<T>(task: () => Promise<T>, markFailure = true): Promise<T> {
    this.saveCounter += 1;
    const number = this.saveCounter;
    this.pendingTasks += 1;
    this.setStatus('saving', null);
    // A file task queued for one account never runs in the folders of the next one:
    // its work stays in that account's recovery copy, newer than its disk file.
    const scope = currentStoragePrefix();
    const run = this.saveChain.then(() => (currentStoragePrefix() === scope ? task() : (undefined as T)));
    this.saveChain = run.catch(() => undefined);
    return run.then(
      (result) => {
        this.pendingTasks -= 1;
        if (number === this.saveCounter) this.markSaved();
        return result;
      },
      (error: unknown) => {
        this.pendingTasks -= 1;
        if (markFailure && number === this.saveCounter) this.markSaveFailed(error);
        throw error;
      },
    );
  }

  // The changes of one task are written together once it has run (a deletion changes the
  // list, the snapshots and the current id in turn, and the meta file is written once).
  private queuePersist() {
    if (this.persistQueued) return;
    this.persistQueued = true;
    queueMicrotask(() => {
      this.persistQueued = false;
      this.persist();
    });
  }

  // Changes after hydration only (the state read at start is what storage already holds):
  // the list and the current id, then the map.
  private persist() {
    if (!this.hydrated) return;
    const last = this.persisted;
    const { projects, currentProjectId, projectData } = this.now;
    if (last.projects === projects && last.currentProjectId === currentProjectId && last.projectData === projectData) return;
    this.persisted = { projects, currentProjectId, projectData };
    // 1. the list and the current id, then the meta file behind earlier file tasks
    let listWritten = true;
    try {
      writeLocal(scopedKeyNames.projects, JSON.stringify(projects));
      writeLocal(scopedKeyNames.currentProject, currentProjectId);
    } catch (error) {
      listWritten = false;
      this.markSaveFailed(error);
    }
    if (listWritten) {
      if (this.desktop) this.enqueueSave(() => writeWorkspaceMeta(createWorkspaceMeta(projects, currentProjectId))).catch(() => undefined);
      else this.markSaved();
    }
    // 2. the recovery copies
    try {
      writeProjectDataLocal(this.desktop ? withoutOverflowing(projectData) : projectData);
    } catch (error) {
      if (this.desktop) logWarn(log, 'Recovery copy could not be written to web storage', error);
      else this.markSaveFailed(error);
    }
  }

  private setHydrated() {
    this.hydrated = true;
    this.record.set('isHydrated', true);
  }

  /** Hydrates the store and follows the window's events until the answer is called. */
  attach(): () => void {
    const run = { cancelled: false };
    this.hydrate(run);
    const offEvents = this.followEvents();
    return () => {
      run.cancelled = true;
      offEvents();
    };
  }

  private hydrate(run: { cancelled: boolean }) {
    if (!this.desktop) {
      this.record.set('saveMode', 'local');
      this.setHydrated();
      const { currentProjectId: id, projectData: data } = this.now;
      logInfo(log, 'Local workspace hydrated', { storagePrefix: currentStoragePrefix(), projectId: id, ...counts(data[id]) });
      return;
    }
    const host: StartupHost = {
      projects: () => this.now.projects,
      currentProjectId: () => this.now.currentProjectId,
      projectData: () => this.now.projectData,
      setProjects: (list) => this.setProjects(keepIfSame(list)),
      setCurrent: (id, list) => this.setCurrent(id, list),
      setProjectData: (update) => this.setProjectData(update),
      enqueueSave: (task) => this.enqueueSave(task),
      blocked: (projectId, error) => {
        // Nothing can be saved there until the user acts: the status says so until a write goes through.
        noteSaveOutcome(error);
        this.noteProjectWrite(projectId, error);
        this.markSaveFailed(error);
      },
    };
    void (async () => {
      try {
        await startFromDisk(host, run);
      } catch {
        /* hydration keeps the local-storage state */
      }
      if (run.cancelled) return;
      this.record.set('saveMode', getSaveMode());
      this.setHydrated();
    })();
  }

  // Window events: save mode, account scope, other tabs.
  private followEvents(): () => void {
    const offMode = onSaveModeChanged((mode) => {
      this.record.set('saveMode', mode);
      // A fallback retries the failing operation; while a file task is pending
      // its own outcome decides the status.
      if (mode === 'local' && this.pendingTasks > 0) {
        this.record.set('saveStatus', (s) => (s === 'failed' ? 'saving' : s));
        this.record.set('saveError', null);
      }
    });
    const onScope = () => {
      const list = readProjectList();
      const id = readCurrentProjectId();
      const data = readStoredProjectData();
      this.setProjects(list);
      this.setCurrent(id, list);
      this.setProjectData(data);
      this.setHydrated();
      logInfo(log, 'Account workspace rehydrated', { projectId: id, ...counts(data[id]) });
      this.markSaved();
    };
    const onStorage = (event: StorageEvent) => {
      if (event.storageArea !== localStorage || event.newValue === null || !event.key) return;
      if (event.key === scopedStorageKey(scopedKeyNames.projectData)) {
        try {
          const next = normalizeProjectData(JSON.parse(event.newValue));
          this.setProjectData(keepIfSame(next));
          const id = this.now.currentProjectId;
          logInfo(log, 'Workspace synchronized from another tab', { projectId: id, ...counts(next[id]) });
        } catch (error) {
          this.markSaveFailed(error);
        }
      } else if (event.key === scopedStorageKey(scopedKeyNames.projects)) {
        try {
          const next: unknown = JSON.parse(event.newValue);
          if (Array.isArray(next) && next.length > 0) {
            const list = next as ProjectListEntry[];
            this.setProjects(keepIfSame(list));
            this.record.set('projectName', projectNameOf(list, this.now.currentProjectId));
          }
        } catch (error) {
          this.markSaveFailed(error);
        }
      } else if (event.key === scopedStorageKey(scopedKeyNames.currentProject)) {
        const id = event.newValue.trim();
        if (id && id !== this.now.currentProjectId) this.setCurrent(id, this.now.projects);
      }
    };
    const onRecoveryCopy = (event: Event) => {
      const error = (event as CustomEvent<{ error: string | null }>).detail?.error ?? null;
      if (error) {
        logError(log, error);
        this.setStatus('failed', error);
      } else if (this.pendingTasks === 0) this.markSaved();
    };
    window.addEventListener(recoveryCopyEvent, onRecoveryCopy);
    window.addEventListener(accountScopeChangedEvent, onScope);
    window.addEventListener('storage', onStorage);
    return () => {
      offMode();
      window.removeEventListener(recoveryCopyEvent, onRecoveryCopy);
      window.removeEventListener(accountScopeChangedEvent, onScope);
      window.removeEventListener('storage', onStorage);
    };
  }

  readonly saveProjectSnapshot = async (projectId: string, snapshot: unknown, options: SaveSnapshotOptions = {}): Promise<void> => {
    // The workspace hands over the snapshot it normalised: it is not normalised again.
    const normalized = normalizedOnce(snapshot);
    lastRevision += 1;
    entryRevisions.set(normalized, { revision: lastRevision, writer: options.writer ?? null });
    const base = readStoredProjectDataOr(this.now.projectData);
    const toStore = base[projectId] && sameJsonValue(base[projectId], normalized) ? base : { ...base, [projectId]: normalized };
    this.setProjectData((prev) => (prev[projectId] && sameJsonValue(prev[projectId], normalized) ? prev : { ...prev, [projectId]: normalized }));
    let copyStamp: number;
    try {
      copyStamp = writeStoreCopy(projectId, toStore, normalized, toStore === base);
    } catch (error) {
      unsavedProjects.add(projectId);
      this.markSaveFailed(error);
      throw error;
    }
    logInfo(log, 'Project recovery snapshot saved', {
      storagePrefix: currentStoragePrefix(),
      projectId,
      ...counts(normalized),
      historyCount: normalized.historyItems.length,
    });
    if (!this.desktop) {
      unsavedProjects.delete(projectId);
      this.markSaved();
      return;
    }
    try {
      // A failed project write marks "failed" even when a later task is queued.
      let written = false;
      const request = requestProjectFile(projectId, normalized, copyStamp);
      await this.enqueueSave(async () => {
        await writeRequestedProjectFile(projectId, request);
        written = true;
        // Before the queue marks the outcome: a project that could not be written is again.
        this.noteProjectWrite(projectId, null);
      }, false);
      if (written) unsavedProjects.delete(projectId);
    } catch (error) {
      unsavedProjects.add(projectId);
      this.noteProjectWrite(projectId, error);
      this.markSaveFailed(error);
      throw error;
    }
  };

  /** Makes the chosen, probed `folder` the save folder, its projects joining the list (`saveFolderJoin.ts`). */
  readonly joinSaveFolder = (folder: string): Promise<void> =>
    joinSaveFolder(folder, {
      desktop: this.desktop,
      now: () => this.now,
      setProjects: (list) => this.setProjects(keepIfSame(list)),
      setCurrent: (id, list) => this.setCurrent(id, list),
      setProjectData: (update) => this.setProjectData(update),
      enqueueSave: (task) => this.enqueueSave(task),
      saveProjectSnapshot: (id, snapshot) => this.saveProjectSnapshot(id, snapshot),
      newId: () => newProjectId(),
    });

  private async loadProject(projectId: string): Promise<CanvasSnapshot | null> {
    const inMemory = this.now.projectData[projectId];
    if (inMemory) return inMemory;
    if (!this.desktop) return null;
    const { file } = await readProjectFile(projectId);
    if (!file) return null;
    if (file.stamp && !file.fromBackup) void holdReadProjectFile(projectId, file.stamp);
    const snapshot = normalizeProjectSnapshot(file.snapshot);
    this.setProjectData((prev) => ({ ...prev, [projectId]: snapshot }));
    return snapshot;
  }

  readonly switchProject = async (projectId: string) => {
    const data = await this.loadProject(projectId);
    this.setCurrent(projectId, this.now.projects);
    return { projectId, data };
  };

  readonly renameProject = (projectId: string, name: string) => {
    const next = name || defaultProjectName;
    this.setProjects(this.now.projects.map((e) => (e.id === projectId ? { ...e, name: next } : e)));
    if (projectId === this.now.currentProjectId) this.record.set('projectName', next);
  };

  readonly deleteProject = async (projectId: string) => {
    const { projects: list, currentProjectId: current } = this.now;
    const remaining = list.filter((e) => e.id !== projectId);
    const nextCurrent = projectId === current ? remaining[0]?.id ?? defaultProjectId : current;
    this.setProjects(remaining);
    this.setProjectData((prev) => {
      if (!(projectId in prev)) return prev;
      const { [projectId]: _gone, ...rest } = prev;
      return rest;
    });
    this.setCurrent(nextCurrent, remaining);
    if (this.desktop) {
      await this.enqueueSave(async () => {
        await writeWorkspaceMeta(createWorkspaceMeta(remaining, nextCurrent));
        forgetProjectFolder(projectId);
        await removeStoragePath(projectId);
      });
    } else {
      this.markSaved();
    }
    const currentData = await this.loadProject(nextCurrent);
    return { currentProjectId: nextCurrent, currentData };
  };

  readonly createProject = async (name: string, initializer?: ProjectInitializer) => {
    const id = newProjectId();
    const previousCurrent = this.now.currentProjectId;
    if (this.desktop) await ensureProjectAssetFolders(id);
    let data: CanvasSnapshot;
    try {
      data = normalizeProjectSnapshot(initializer ? await initializer(id) : emptyProjectSnapshot());
    } catch (error) {
      if (this.desktop) await removeStoragePath(id).catch(() => undefined);
      throw error;
    }
    // The list as it is now: another creation or deletion may have run meanwhile.
    const list = [...this.now.projects, { id, name }];
    this.setProjects(list);
    this.setProjectData((prev) => ({ ...prev, [id]: data }));
    this.record.set('currentProjectId', id);
    this.record.set('projectName', name);
    if (this.desktop) {
      try {
        await this.enqueueSave(async () => {
          await writeWorkspaceMeta(createWorkspaceMeta(list, id));
          await writeProjectFileNow(id, data);
        });
      } catch (error) {
        // Only this project is taken back; what others changed meanwhile stays.
        const rest = this.now.projects.filter((e) => e.id !== id);
        const current = this.now.currentProjectId === id ? previousCurrent : this.now.currentProjectId;
        this.setProjects(rest);
        this.setProjectData((prev) => {
          const { [id]: _gone, ...others } = prev;
          return others;
        });
        this.setCurrent(current, rest);
        await removeStoragePath(id).catch(() => undefined);
        throw error;
      }
    } else {
      this.markSaved();
    }
    return { id, data };
  };
}

/** The project store of this component's life, read through its record. */
export function useProjectStore(): ProjectStoreValue {
  const [store] = useState(() => new ProjectStore());
  useEffect(() => store.attach(), [store]);
  const fields = useRecord(store.record);
  return useMemo(
    () => ({
      ...fields,
      store,
      record: store.record,
      switchProject: store.switchProject,
      renameProject: store.renameProject,
      deleteProject: store.deleteProject,
      createProject: store.createProject,
      saveProjectSnapshot: store.saveProjectSnapshot,
      joinSaveFolder: store.joinSaveFolder,
    }),
    [fields, store],
  );
}
