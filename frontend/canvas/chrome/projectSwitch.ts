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

export type ProjectSwitchOutcome = 'current' | 'save-failed' | 'unlock-requested' | 'switched';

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
