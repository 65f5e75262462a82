// The project sidebar's switch: nothing for the current project, the save guard first,
// a locked project through the unlock dialog, else the switch itself.

export interface ProjectSwitchDeps {
  currentProjectId: string;
  projectNameOf: (id: string) => string;
  saveBeforeSwitchProject: () => Promise<boolean>;
  hasLock: (id: string) => boolean;
  isUnlocked: (id: string) => boolean;
  requestSwitchLockedProject: (state: { projectId: string; projectName: string; mode: 'switch' }) => void;
  switchToProjectAndResetViewport: (id: string) => Promise<unknown> | unknown;
}

type ProjectSwitchOutcome = 'current' | 'save-failed' | 'unlock-requested' | 'switched';

export async function switchProjectFromList(id: string, deps: ProjectSwitchDeps): Promise<ProjectSwitchOutcome> {
  if (id === deps.currentProjectId) return 'current';
  if (!(await deps.saveBeforeSwitchProject())) return 'save-failed';
  if (deps.hasLock(id) && !deps.isUnlocked(id)) {
    deps.requestSwitchLockedProject({ projectId: id, projectName: deps.projectNameOf(id), mode: 'switch' });
    return 'unlock-requested';
  }
  await deps.switchToProjectAndResetViewport(id);
  return 'switched';
}

interface ProjectCreateDeps {
  saveBeforeCreateProject: () => Promise<boolean>;
  createProject: (name: string) => Promise<unknown>;
  untitledName: string;
  runGuarded: <T>(label: string, action: () => T | Promise<T>, options?: { errorMessage?: string }) => Promise<T | null>;
  createFailedText: string;
}

/** The sidebar's new project: the current one saved first, then an untitled project
 * (the workspace takes its empty graph from the store). */
export async function createProjectFromList(deps: ProjectCreateDeps): Promise<'save-failed' | 'created' | 'failed'> {
  if (!(await deps.saveBeforeCreateProject())) return 'save-failed';
  const done = await deps.runGuarded('create project', async () => (await deps.createProject(deps.untitledName), true), {
    errorMessage: deps.createFailedText,
  });
  return done ? 'created' : 'failed';
}

interface ProjectDeleteDeps {
  currentProjectId: string;
  projectCount: number;
  saveBeforeDeleteProject: () => Promise<boolean>;
  deleteProject: (id: string) => Promise<unknown>;
  runGuarded: ProjectCreateDeps['runGuarded'];
  deleteFailedText: string;
}

/** The sidebar's delete: refused for the last project; deleting the current project
 * saves it first (its edits must not be lost if the delete fails). */
export async function deleteProjectFromList(
  id: string,
  deps: ProjectDeleteDeps,
): Promise<'kept-one' | 'save-failed' | 'deleted' | 'failed'> {
  if (deps.projectCount <= 1) return 'kept-one';
  const done = await deps.runGuarded(
    'delete project',
    async () => {
      if (id === deps.currentProjectId && !(await deps.saveBeforeDeleteProject())) return 'save-failed' as const;
      await deps.deleteProject(id);
      return 'deleted' as const;
    },
    { errorMessage: deps.deleteFailedText },
  );
  return done ?? 'failed';
}
