import { describe, expect, it, vi } from 'vitest';
import { createProjectFromList, deleteProjectFromList, switchProjectFromList, type ProjectSwitchDeps } from './projectSwitch';

function deps(over: Partial<ProjectSwitchDeps> = {}) {
  return {
    currentProjectId: 'a',
    projectNameOf: (id: string) => `name-${id}`,
    saveBeforeSwitchProject: vi.fn(async () => true),
    hasLock: (id: string) => id === 'locked',
    isUnlocked: () => false,
    requestSwitchLockedProject: vi.fn(),
    switchToProjectAndResetViewport: vi.fn(),
    ...over,
  };
}

describe('switching from the project list', () => {
  it.each([
    ['a', {}, 'current', false],
    ['b', { saveBeforeSwitchProject: vi.fn(async () => false) }, 'save-failed', false],
    ['locked', {}, 'unlock-requested', false],
    ['locked', { isUnlocked: () => true }, 'switched', true],
    ['b', {}, 'switched', true],
  ] as const)('to %s gives %s', async (id, over, outcome, switched) => {
    const d = deps(over);
    expect(await switchProjectFromList(id, d)).toBe(outcome);
    expect(d.switchToProjectAndResetViewport).toHaveBeenCalledTimes(switched ? 1 : 0);
    expect(d.saveBeforeSwitchProject).toHaveBeenCalledTimes(id === 'a' ? 0 : 1);
  });

  it('asks for the password in switch mode after saving', async () => {
    const d = deps();
    await switchProjectFromList('locked', d);
    expect(d.requestSwitchLockedProject).toHaveBeenCalledWith({ projectId: 'locked', projectName: 'name-locked', mode: 'switch' });
  });
});

describe('creating and deleting from the project list', () => {
  const guarded = async <T,>(_l: string, action: () => T | Promise<T>) => {
    try {
      return await action();
    } catch {
      return null;
    }
  };

  it('creates an untitled project only after the current one is saved', async () => {
    const createProject = vi.fn(async () => undefined);
    const base = { createProject, untitledName: '未命名项目', runGuarded: guarded, createFailedText: 'x' };
    expect(await createProjectFromList({ ...base, saveBeforeCreateProject: async () => false })).toBe('save-failed');
    expect(createProject).not.toHaveBeenCalled();
    expect(await createProjectFromList({ ...base, saveBeforeCreateProject: async () => true })).toBe('created');
    expect(createProject).toHaveBeenCalledWith('未命名项目');
    const failing = { ...base, createProject: async () => Promise.reject(new Error('disk')), saveBeforeCreateProject: async () => true };
    expect(await createProjectFromList(failing)).toBe('failed');
  });

  it.each([
    ['the last project is kept', 'a', 1, true, 'kept-one', false],
    ['another project needs no save', 'b', 2, false, 'deleted', true],
    ['the current project is saved first', 'a', 2, true, 'deleted', true],
    ['a failed save keeps the current project', 'a', 2, false, 'save-failed', false],
  ])('%s', async (_name, id, count, saves, outcome, deleted) => {
    const deleteProject = vi.fn(async () => undefined);
    const result = await deleteProjectFromList(id, {
      currentProjectId: 'a',
      projectCount: count,
      saveBeforeDeleteProject: async () => saves,
      deleteProject,
      runGuarded: guarded,
      deleteFailedText: '当前项目保存失败，未删除项目',
    });
    expect(result).toBe(outcome);
    expect(deleteProject).toHaveBeenCalledTimes(deleted ? 1 : 0);
  });
});
