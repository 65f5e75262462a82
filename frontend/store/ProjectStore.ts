// The project store: the project list, the current project and every project's
// snapshot, kept as recovery copies in web storage and, in the desktop build, as
// project folders on disk behind one ordered save queue.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { logError, logInfo, logWarn } from '../shell/appLog';
import { isDesktop } from '../shell/ipc';
import {
  createWorkspaceMeta,
  describePersistenceError,
  ensureProjectAssetFolders,
  readProjectSnapshotFile,
  readWorkspaceMeta,
  readProjectFileStamp,
  removeStoragePath,
  writeWorkspaceMeta,
} from './projectFiles';
import { carrySavesIntoActiveRoot, readStoredProjectDataOr, requestProjectFile, writeLocal, writeProjectDataLocal, writeProjectFileNow, writeRequestedProjectFile, writeStoreCopy } from './saveManager';
import {
  defaultProjectId,
  defaultProjectName,
  emptyProjectSnapshot,
  normalizeProjectData,
  normalizeProjectSnapshot,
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
import { chooseStartupCopy, copyStampOf, markDiskWritten, markRecoveryWritten, recoveryCopyInFile, recoveryCopyIsNewer } from './saveClock';
import { withPromptDraft } from './promptDraft';
import { keepsCopyInFile, noteLoadedCopy, readRecoveryCopy, recoveryCopyEvent, recoveryCopyRefusal, withoutOverflowing } from './recoveryFile';

export type SaveStatus = 'idle' | 'saving' | 'saved' | 'failed';
export type ProjectDataMap = Record<string, CanvasSnapshot>;
export type ProjectInitializer = (projectId: string) => CanvasSnapshot | Promise<CanvasSnapshot>;

export interface ProjectStoreValue {
  projects: ProjectListEntry[];
  currentProjectId: string;
  projectData: ProjectDataMap;
  projectName: string;
  isHydrated: boolean;
  saveStatus: SaveStatus;
  saveError: string | null;
  saveMode: SaveMode;
  switchProject(projectId: string): Promise<{ projectId: string; data: CanvasSnapshot | null }>;
  renameProject(projectId: string, name: string): void;
  deleteProject(projectId: string): Promise<{ currentProjectId: string; currentData: CanvasSnapshot | null }>;
  createProject(name: string, initializer?: ProjectInitializer): Promise<{ id: string; data: CanvasSnapshot }>;
  saveProjectSnapshot(projectId: string, snapshot: unknown, options?: SaveSnapshotOptions): Promise<void>;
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

export function ProjectStore(): ProjectStoreValue {
  const desktop = isDesktop();
  const [projects, setProjects] = useState<ProjectListEntry[]>(readProjectList);
  const [currentProjectId, setCurrentProjectId] = useState<string>(readCurrentProjectId);
  const [projectData, setProjectData] = useState<ProjectDataMap>(readStoredProjectData);
  const [projectName, setProjectName] = useState<string>(() => projectNameOf(readProjectList(), readCurrentProjectId()));
  const [isHydrated, setIsHydrated] = useState(false);
  const [saveStatus, setSaveStatus] = useState<SaveStatus>('idle');
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saveMode, setSaveMode] = useState<SaveMode>(getSaveMode);

  const hydrated = useRef(false);
  const saveCounter = useRef(0);
  const pendingTasks = useRef(0);
  const saveChain = useRef<Promise<unknown>>(Promise.resolve());
  const latest = useRef({ projects, currentProjectId, projectData });
  latest.current = { projects, currentProjectId, projectData };

  // A refused recovery copy keeps the status failed until a copy is kept again.
  const markSaved = useCallback(() => {
    setSaveMode(getSaveMode());
    const refused = recoveryCopyRefusal();
    setSaveStatus(refused ? 'failed' : 'saved');
    setSaveError(refused);
  }, []);

  const markSaveFailed = useCallback((error: unknown) => {
    const text = describePersistenceError(error);
    setSaveMode(getSaveMode());
    setSaveStatus('failed');
    setSaveError(text);
    logError(log, text, error);
  }, []);

  const enqueueSave = useCallback(
    <T>(task: () => Promise<T>, markFailure = true): Promise<T> => {
      saveCounter.current += 1;
      const number = saveCounter.current;
      pendingTasks.current += 1;
      setSaveStatus('saving');
      setSaveError(null);
      // A file task queued for one account never runs in the folders of the next one:
      // its work stays in that account's recovery copy, newer than its disk file.
      const scope = currentStoragePrefix();
      const run = saveChain.current.then(() => (currentStoragePrefix() === scope ? task() : (undefined as T)));
      saveChain.current = run.catch(() => undefined);
      return run.then(
        (result) => {
          pendingTasks.current -= 1;
          if (number === saveCounter.current) markSaved();
          return result;
        },
        (error: unknown) => {
          pendingTasks.current -= 1;
          if (markFailure && number === saveCounter.current) markSaveFailed(error);
          throw error;
        },
      );
    },
    [markSaved, markSaveFailed],
  );

  const setCurrent = useCallback((id: string, list: ProjectListEntry[]) => {
    setCurrentProjectId(id);
    setProjectName(projectNameOf(list, id));
  }, []);

  // Hydration
  useEffect(() => {
    let cancelled = false;
    const finish = () => {
      if (cancelled) return;
      hydrated.current = true;
      setSaveMode(getSaveMode());
      setIsHydrated(true);
    };
    if (!desktop) {
      setSaveMode('local');
      hydrated.current = true;
      setIsHydrated(true);
      const { currentProjectId: id, projectData: data } = latest.current;
      logInfo(log, 'Local workspace hydrated', { storagePrefix: currentStoragePrefix(), projectId: id, ...counts(data[id]) });
      return () => {
        cancelled = true;
      };
    }
    void (async () => {
      try {
        const meta = await readWorkspaceMeta();
        let list = latest.current.projects;
        let current = latest.current.currentProjectId;
        if (meta && Array.isArray(meta.projects) && meta.projects.length > 0) {
          list = meta.projects;
          current = meta.currentProjectId || meta.projects[0].id;
        }
        // Newer work written to another root after a mid-run fallback comes back first.
        const localList = readProjectList();
        const carried = await carrySavesIntoActiveRoot([...new Set([...list, ...localList].map((e) => e.id))]);
        for (const id of carried) {
          const entry = localList.find((e) => e.id === id);
          if (entry && !list.some((e) => e.id === id)) list = [...list, entry];
        }
        if (cancelled) return;
        setProjects(keepIfSame(list));
        setCurrent(current, list);
        // The shell keeps the file's content as the app's own once the page has read it; its
        // answer also says whether that content was the app's before.
        const [file, fileState] = meta || carried.length ? await Promise.all([readProjectSnapshotFile(current), readProjectFileStamp(current, true)]) : [null, undefined];
        const fileSnapshot = file ? normalizeProjectSnapshot(file) : null;
        let copy = latest.current.projectData[current];
        let copyNewer = !!copy && recoveryCopyIsNewer(current);
        // A copy too large for web storage was kept in the recovery file: its whole copy or
        // the project file, with the journal of the edits after it. A project this large keeps
        // it there from its first edit on, and the journal's own stamps say what is newer. A
        // project that only grew past the limit in the last run may have its journal lines
        // without the save clock's word that they are there (a kill between the two writes):
        // the recovery file counts whenever it holds a copy newer than web storage's.
        const known = recoveryCopyInFile(current) || (!!fileSnapshot && keepsCopyInFile(current, fileSnapshot));
        const disk = fileSnapshot ? { snapshot: fileSnapshot, sha256: fileState?.sha256 ?? null } : null;
        const kept = await readRecoveryCopy(current, disk, undefined, known ? 0 : copyStampOf(current));
        const inFile = known || !!kept;
        if (inFile) {
          if (kept) copy = normalizeProjectSnapshot(kept);
          copyNewer = kept ? !!copy : copyNewer && !recoveryCopyInFile(current);
        }
        const choice = chooseStartupCopy({
          hasCopy: !!copy,
          copyNewer,
          copyDiffers: !!copy && (fileSnapshot ? !sameJsonValue(copy, fileSnapshot) : inFile),
          hasFile: !!file,
          fileOwn: fileState?.own ?? null,
        });
        if (file && copyNewer && choice === 'file') logInfo(log, 'The project file holds content the app neither wrote nor read; it is shown instead of the recovery copy', { projectId: current });
        // A prompt typed after the last copy (the page ended mid-typing) goes on top.
        const base = choice === 'copy' ? copy : fileSnapshot;
        const drafted = base ? withPromptDraft(current, base) : null;
        if (!cancelled && drafted && (choice === 'copy' || drafted !== base)) {
          // The last run ended after writing the recovery copy but before its disk write:
          // the copy is the newer work, and the disk file is brought up to it.
          logInfo(log, 'Recovered newer work from the recovery copy', { projectId: current, ...counts(drafted) });
          const recovered = drafted;
          setProjectData((prev) => (prev[current] === recovered ? prev : { ...prev, [current]: recovered }));
          // The journal goes on from the state it rebuilt; a copy from web storage is written whole first.
          if (inFile) noteLoadedCopy(current, recovered);
          const stamp = markRecoveryWritten(current, undefined, undefined, inFile);
          enqueueSave(() => writeProjectFileNow(current, recovered, stamp))
            .then(() => markDiskWritten(current, stamp))
            .catch((error) => logError(log, 'Failed to write the recovered project', error));
        } else if (fileSnapshot && !cancelled) {
          const kept = latest.current.projectData[current];
          const shown = kept && sameJsonValue(kept, fileSnapshot) ? kept : fileSnapshot;
          setProjectData((prev) => (prev[current] === shown ? prev : { ...prev, [current]: shown }));
          noteLoadedCopy(current, shown);
        }
        // The active root's meta file must list what was carried into it.
        if (carried.length && !cancelled) enqueueSave(() => writeWorkspaceMeta(createWorkspaceMeta(list, current))).catch(() => undefined);
      } catch {
        /* hydration keeps the local-storage state */
      }
      finish();
    })();
    return () => {
      cancelled = true;
    };
  }, [desktop, setCurrent, enqueueSave]);

  // Persistence effects (changes after hydration only; the state read at start
  // is what storage already holds): list and current id, then the map.
  const persisted = useRef({ projects, currentProjectId, projectData });
  useEffect(() => {
    const last = persisted.current;
    if (!hydrated.current) return;
    if (last.projects === projects && last.currentProjectId === currentProjectId && last.projectData === projectData) return;
    persisted.current = { projects, currentProjectId, projectData };
    // 1. the list and the current id, then the meta file behind earlier file tasks
    let listWritten = true;
    try {
      writeLocal(scopedKeyNames.projects, JSON.stringify(projects));
      writeLocal(scopedKeyNames.currentProject, currentProjectId);
    } catch (error) {
      listWritten = false;
      markSaveFailed(error);
    }
    if (listWritten) {
      if (desktop) enqueueSave(() => writeWorkspaceMeta(createWorkspaceMeta(projects, currentProjectId))).catch(() => undefined);
      else markSaved();
    }
    // 2. the recovery copies
    try {
      writeProjectDataLocal(desktop ? withoutOverflowing(projectData) : projectData);
    } catch (error) {
      if (desktop) logWarn(log, 'Recovery copy could not be written to web storage', error);
      else markSaveFailed(error);
    }
  }, [projects, currentProjectId, projectData, desktop, enqueueSave, markSaved, markSaveFailed]);

  // Window events: save mode, account scope, other tabs.
  useEffect(() => {
    const offMode = onSaveModeChanged((mode) => {
      setSaveMode(mode);
      // A fallback retries the failing operation; while a file task is pending
      // its own outcome decides the status.
      if (mode === 'local' && pendingTasks.current > 0) {
        setSaveStatus((s) => (s === 'failed' ? 'saving' : s));
        setSaveError(null);
      }
    });
    const onScope = () => {
      const list = readProjectList();
      const id = readCurrentProjectId();
      const data = readStoredProjectData();
      setProjects(list);
      setCurrent(id, list);
      setProjectData(data);
      hydrated.current = true;
      setIsHydrated(true);
      logInfo(log, 'Account workspace rehydrated', { projectId: id, ...counts(data[id]) });
      markSaved();
    };
    const onStorage = (event: StorageEvent) => {
      if (event.storageArea !== localStorage || event.newValue === null || !event.key) return;
      if (event.key === scopedStorageKey(scopedKeyNames.projectData)) {
        try {
          const next = normalizeProjectData(JSON.parse(event.newValue));
          setProjectData(keepIfSame(next));
          const id = latest.current.currentProjectId;
          logInfo(log, 'Workspace synchronized from another tab', { projectId: id, ...counts(next[id]) });
        } catch (error) {
          markSaveFailed(error);
        }
      } else if (event.key === scopedStorageKey(scopedKeyNames.projects)) {
        try {
          const next: unknown = JSON.parse(event.newValue);
          if (Array.isArray(next) && next.length > 0) {
            const list = next as ProjectListEntry[];
            setProjects(keepIfSame(list));
            setProjectName(projectNameOf(list, latest.current.currentProjectId));
          }
        } catch (error) {
          markSaveFailed(error);
        }
      } else if (event.key === scopedStorageKey(scopedKeyNames.currentProject)) {
        const id = event.newValue.trim();
        if (id && id !== latest.current.currentProjectId) setCurrent(id, latest.current.projects);
      }
    };
    const onRecoveryCopy = (event: Event) => {
      const error = (event as CustomEvent<{ error: string | null }>).detail?.error ?? null;
      if (error) {
        logError(log, error);
        setSaveStatus('failed');
        setSaveError(error);
      } else if (pendingTasks.current === 0) markSaved();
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
  }, [markSaved, markSaveFailed, setCurrent]);

  const saveProjectSnapshot = useCallback(
    async (projectId: string, snapshot: unknown, options: SaveSnapshotOptions = {}): Promise<void> => {
      const normalized = normalizeProjectSnapshot(snapshot);
      lastRevision += 1;
      entryRevisions.set(normalized, { revision: lastRevision, writer: options.writer ?? null });
      const base = readStoredProjectDataOr(latest.current.projectData);
      const toStore = base[projectId] && sameJsonValue(base[projectId], normalized) ? base : { ...base, [projectId]: normalized };
      setProjectData((prev) => (prev[projectId] && sameJsonValue(prev[projectId], normalized) ? prev : { ...prev, [projectId]: normalized }));
      let copyStamp: number;
      try {
        copyStamp = writeStoreCopy(projectId, toStore, normalized);
      } catch (error) {
        unsavedProjects.add(projectId);
        markSaveFailed(error);
        throw error;
      }
      logInfo(log, 'Project recovery snapshot saved', {
        storagePrefix: currentStoragePrefix(),
        projectId,
        ...counts(normalized),
        historyCount: normalized.historyItems.length,
      });
      if (!desktop) {
        unsavedProjects.delete(projectId);
        markSaved();
        return;
      }
      try {
        // A failed project write marks "failed" even when a later task is queued.
        let written = false;
        const request = requestProjectFile(projectId, normalized, copyStamp);
        await enqueueSave(async () => {
          await writeRequestedProjectFile(projectId, request);
          written = true;
        }, false);
        if (copyStamp && written) markDiskWritten(projectId, copyStamp);
        if (written) unsavedProjects.delete(projectId);
      } catch (error) {
        unsavedProjects.add(projectId);
        markSaveFailed(error);
        throw error;
      }
    },
    [desktop, enqueueSave, markSaved, markSaveFailed],
  );

  const loadProject = useCallback(
    async (projectId: string): Promise<CanvasSnapshot | null> => {
      const inMemory = latest.current.projectData[projectId];
      if (inMemory) return inMemory;
      if (!desktop) return null;
      const [file] = await Promise.all([readProjectSnapshotFile(projectId), readProjectFileStamp(projectId, true)]);
      if (!file) return null;
      const snapshot = normalizeProjectSnapshot(file);
      setProjectData((prev) => ({ ...prev, [projectId]: snapshot }));
      return snapshot;
    },
    [desktop],
  );

  const switchProject = useCallback(
    async (projectId: string) => {
      const data = await loadProject(projectId);
      setCurrent(projectId, latest.current.projects);
      return { projectId, data };
    },
    [loadProject, setCurrent],
  );

  const renameProject = useCallback((projectId: string, name: string) => {
    const next = name || defaultProjectName;
    const list = latest.current.projects.map((e) => (e.id === projectId ? { ...e, name: next } : e));
    setProjects(list);
    if (projectId === latest.current.currentProjectId) setProjectName(next);
  }, []);

  const deleteProject = useCallback(
    async (projectId: string) => {
      const { projects: list, currentProjectId: current } = latest.current;
      const remaining = list.filter((e) => e.id !== projectId);
      const nextCurrent = projectId === current ? remaining[0]?.id ?? defaultProjectId : current;
      setProjects(remaining);
      setProjectData((prev) => {
        if (!(projectId in prev)) return prev;
        const { [projectId]: _gone, ...rest } = prev;
        return rest;
      });
      // Seen at once by a creation or deletion that starts before the next render.
      latest.current = {
        projects: remaining,
        currentProjectId: nextCurrent,
        projectData: Object.fromEntries(Object.entries(latest.current.projectData).filter(([k]) => k !== projectId)),
      };
      setCurrent(nextCurrent, remaining);
      if (desktop) {
        await enqueueSave(async () => {
          await writeWorkspaceMeta(createWorkspaceMeta(remaining, nextCurrent));
          await removeStoragePath(projectId);
        });
      } else {
        markSaved();
      }
      const currentData = await loadProject(nextCurrent);
      return { currentProjectId: nextCurrent, currentData };
    },
    [desktop, enqueueSave, loadProject, markSaved, setCurrent],
  );

  const createProject = useCallback(
    async (name: string, initializer?: ProjectInitializer) => {
      const id = newProjectId();
      const previousCurrent = latest.current.currentProjectId;
      if (desktop) await ensureProjectAssetFolders(id);
      let data: CanvasSnapshot;
      try {
        data = normalizeProjectSnapshot(initializer ? await initializer(id) : emptyProjectSnapshot());
      } catch (error) {
        if (desktop) await removeStoragePath(id).catch(() => undefined);
        throw error;
      }
      // The list as it is now: another creation or deletion may have run meanwhile.
      const list = [...latest.current.projects, { id, name }];
      latest.current = { projects: list, currentProjectId: id, projectData: { ...latest.current.projectData, [id]: data } };
      setProjects(list);
      setProjectData((prev) => ({ ...prev, [id]: data }));
      setCurrentProjectId(id);
      setProjectName(name);
      if (desktop) {
        try {
          await enqueueSave(async () => {
            await writeWorkspaceMeta(createWorkspaceMeta(list, id));
            await writeProjectFileNow(id, data);
          });
        } catch (error) {
          // Only this project is taken back; what others changed meanwhile stays.
          const rest = latest.current.projects.filter((e) => e.id !== id);
          const { [id]: _dropped, ...restData } = latest.current.projectData;
          const current = latest.current.currentProjectId === id ? previousCurrent : latest.current.currentProjectId;
          latest.current = { projects: rest, currentProjectId: current, projectData: restData };
          setProjects(rest);
          setProjectData((prev) => {
            const { [id]: _gone, ...others } = prev;
            return others;
          });
          setCurrent(current, rest);
          await removeStoragePath(id).catch(() => undefined);
          throw error;
        }
      } else {
        markSaved();
      }
      return { id, data };
    },
    [desktop, enqueueSave, markSaved, setCurrent],
  );

  return useMemo(
    () => ({
      projects,
      currentProjectId,
      projectData,
      projectName,
      isHydrated,
      saveStatus,
      saveError,
      saveMode,
      switchProject,
      renameProject,
      deleteProject,
      createProject,
      saveProjectSnapshot,
    }),
    [projects, currentProjectId, projectData, projectName, isHydrated, saveStatus, saveError, saveMode, switchProject, renameProject, deleteProject, createProject, saveProjectSnapshot],
  );
}

export const useProjectStore = ProjectStore;
