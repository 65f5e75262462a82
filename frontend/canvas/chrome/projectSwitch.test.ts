import { describe, expect, it, vi } from 'vitest';
import { switchProjectFromList, type ProjectSwitchDeps } from './projectSwitch';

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
