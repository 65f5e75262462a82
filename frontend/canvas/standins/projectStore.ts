// STAND-IN: the project store (`ProjectStore`, snapshot normaliser, persistence
// hook and save guards) of the store task replaces this file. It keeps projects in
// the account-scoped local-storage keys only, with the same members.
import { useCallback, useMemo, useRef, useState } from 'react';
import { logError } from '../../shell/appLog';
import { readScopedItem, writeScopedItem } from '../../store/storageKeys';
import type { CanvasEdgeRecord, CanvasNodeRecord, CanvasViewport, HistoryItem } from '../graph/records';

export interface CanvasSnapshot {
  nodes: CanvasNodeRecord[];
  edges: CanvasEdgeRecord[];
  modelPreferences?: unknown;
  historyItems: HistoryItem[];
  viewport: CanvasViewport;
}

export interface ProjectListEntry {
  id: string;
  name: string;
}

export type SaveStatus = 'idle' | 'saving' | 'saved' | 'failed';

export function emptyProjectSnapshot(): CanvasSnapshot {
  return {
    nodes: [],
    edges: [],
    modelPreferences: { customized: false, revision: 'project-model-selection-v6', visibleModelIds: {} },
    historyItems: [],
    viewport: { zoom: 1, centerX: 0, centerY: 0 },
  };
}

const finite = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export function normalizeProjectSnapshot(input: unknown): CanvasSnapshot {
  const s = (input && typeof input === 'object' ? input : {}) as Record<string, unknown>;
  const nodes = (Array.isArray(s.nodes) ? s.nodes : []) as CanvasNodeRecord[];
  const ids = new Set(nodes.map((n) => n?.id));
  const seen = new Set<string>();
  const edges: CanvasEdgeRecord[] = [];
  for (const e of (Array.isArray(s.edges) ? s.edges : []) as CanvasEdgeRecord[]) {
    if (!e || !ids.has(e.source) || !ids.has(e.target) || e.source === e.target) continue;
    const key = `${e.source}->${e.target}`;
    if (seen.has(key)) continue;
    seen.add(key);
    edges.push(e.sourceHandle === 'right' && e.targetHandle === 'left' ? e : { ...e, sourceHandle: 'right', targetHandle: 'left' });
  }
  const v = (s.viewport && typeof s.viewport === 'object' ? s.viewport : {}) as Record<string, unknown>;
  const out: CanvasSnapshot = {
    nodes,
    edges,
    modelPreferences: s.modelPreferences,
    historyItems: (Array.isArray(s.historyItems) ? s.historyItems.slice(0, 100) : []) as HistoryItem[],
    viewport: {
      zoom: Math.min(5, Math.max(0.02, finite(v.zoom, 1))),
      centerX: finite(v.centerX, 0),
      centerY: finite(v.centerY, 0),
    },
  };
  if (out.modelPreferences === undefined) delete out.modelPreferences;
  return out;
}

function readJson<T>(name: string, fallback: T): T {
  try {
    const text = readScopedItem(name);
    return text ? (JSON.parse(text) as T) : fallback;
  } catch {
    return fallback;
  }
}

export function useProjectStore() {
  const [projects, setProjects] = useState<ProjectListEntry[]>(() => {
    const list = readJson<ProjectListEntry[]>('projects', []);
    return Array.isArray(list) && list.length ? list : [{ id: '1', name: 'untitled' }];
  });
  const [currentProjectId, setCurrentProjectId] = useState<string>(() => readScopedItem('current_project') || '1');
  const [projectData, setProjectData] = useState<Record<string, CanvasSnapshot>>(() => {
    const data = readJson<Record<string, unknown>>('project_data', {});
    const out: Record<string, CanvasSnapshot> = {};
    for (const [id, snap] of Object.entries(data ?? {})) out[id] = normalizeProjectSnapshot(snap);
    return out;
  });
  const [saveStatus, setSaveStatus] = useState<SaveStatus>('idle');
  const [saveError, setSaveError] = useState<string | null>(null);
  const dataRef = useRef(projectData);
  dataRef.current = projectData;
  const projectsRef = useRef(projects);
  projectsRef.current = projects;

  const writeAll = useCallback((data: Record<string, CanvasSnapshot>, list: ProjectListEntry[], current: string) => {
    const ok =
      writeScopedItem('project_data', JSON.stringify(data)) &&
      writeScopedItem('projects', JSON.stringify(list)) &&
      writeScopedItem('current_project', current);
    if (!ok) throw new Error('本地存储已满，项目未能保存');
  }, []);

  const saveProjectSnapshot = useCallback(
    async (projectId: string, snapshot: unknown) => {
      const normalized = normalizeProjectSnapshot(snapshot);
      setSaveStatus('saving');
      try {
        const next = { ...dataRef.current, [projectId]: normalized };
        dataRef.current = next;
        writeAll(next, projectsRef.current, projectId);
        setProjectData(next);
        setSaveStatus('saved');
        setSaveError(null);
      } catch (error) {
        setSaveStatus('failed');
        setSaveError(error instanceof Error ? error.message : String(error));
        throw error;
      }
    },
    [writeAll],
  );

  const switchProject = useCallback(async (projectId: string) => {
    setCurrentProjectId(projectId);
    writeScopedItem('current_project', projectId);
    return { projectId, data: dataRef.current[projectId] ?? null };
  }, []);

  const createProject = useCallback(
    async (name: string, build?: (projectId: string) => unknown) => {
      const id = `project-${Date.now()}`;
      const data = build ? normalizeProjectSnapshot(await build(id)) : emptyProjectSnapshot();
      const list = [...projectsRef.current, { id, name }];
      const next = { ...dataRef.current, [id]: data };
      writeAll(next, list, id);
      dataRef.current = next;
      projectsRef.current = list;
      setProjects(list);
      setProjectData(next);
      setCurrentProjectId(id);
      return { id, data };
    },
    [writeAll],
  );

  const projectName = useMemo(
    () => (projects.find((p) => p.id === currentProjectId) ?? projects[0])?.name ?? 'untitled',
    [projects, currentProjectId],
  );

  return {
    currentProjectId,
    projectData,
    projects,
    projectName,
    isHydrated: true,
    saveStatus,
    saveError,
    saveMode: 'local' as 'disk' | 'local',
    switchProject,
    createProject,
    saveProjectSnapshot,
  };
}

export type ProjectStoreValue = ReturnType<typeof useProjectStore>;

/** `usePersistCurrentProject`: saves the mirrors' snapshot for the project id captured now. */
export async function persistSnapshot(
  store: Pick<ProjectStoreValue, 'saveProjectSnapshot'>,
  projectId: string,
  snapshot: CanvasSnapshot,
  failureMessage: string,
  options: { onError?: (message: string) => void; suppressToast?: boolean; showToast?: (t: string) => void } = {},
): Promise<boolean> {
  try {
    await store.saveProjectSnapshot(projectId, snapshot);
    return true;
  } catch (error) {
    logError('project-save', failureMessage, error);
    options.onError?.((error instanceof Error && error.message) || failureMessage);
    if (!options.suppressToast) options.showToast?.(failureMessage);
    return false;
  }
}
