// The stored project list and the current project's id: what the error screen reads
// before the workspace (and the snapshot normaliser with it) has loaded.
import { readScopedItem, scopedKeyNames } from '../shell/storageKeys';

export interface ProjectListEntry {
  id: string;
  name: string;
  [member: string]: unknown;
}

export const projectsKey = scopedKeyNames.projects;
export const currentProjectKey = scopedKeyNames.currentProject;
export const defaultProjectId = '1';
export const defaultProjectName = 'untitled';
export const defaultProjectEntry: Readonly<ProjectListEntry> = Object.freeze({ id: defaultProjectId, name: defaultProjectName });

export function readCurrentProjectId(): string {
  return readScopedItem(currentProjectKey) || defaultProjectId;
}

export function readProjectList(): ProjectListEntry[] {
  const raw = readScopedItem(projectsKey);
  if (!raw) return [{ ...defaultProjectEntry }];
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [{ ...defaultProjectEntry }];
    return parsed.filter((e): e is ProjectListEntry => !!e && typeof e === 'object' && typeof (e as ProjectListEntry).id === 'string');
  } catch {
    return [{ ...defaultProjectEntry }];
  }
}

export function projectNameOf(list: readonly ProjectListEntry[], id: string): string {
  const entry = list.find((e) => e.id === id);
  if (entry?.name) return entry.name;
  return list[0]?.name || defaultProjectName;
}
