import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeLockRecord, ProjectUnlockDialog, useProjectLockFlow, useProjectLocks, verifyLockRecord } from './projectLocks';

const stored = () => JSON.parse(localStorage.getItem('mivo_ai_studio_project_locks') ?? '{}');

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('project locks', () => {
  it('stores a trimmed PBKDF2 record and verifies the exact typed text', async () => {
    const { result } = renderHook(() => useProjectLocks());
    let ok = false;
    await act(async () => {
      ok = await result.current.setProjectLock('p', ' ab ');
    });
    expect(ok).toBe(true);
    const record = stored().p;
    expect(record).toMatchObject({ iterations: 600000 });
    expect(record.passwordHash).toMatch(/^[0-9a-f]{64}$/);
    expect(record.salt).toMatch(/^[0-9a-f]{32}$/);
    expect(await result.current.verifyProjectLock('p', ' ab ')).toBe(false);
    expect(await result.current.verifyProjectLock('p', 'ab')).toBe(true);
    await act(async () => {
      expect(await result.current.setProjectLock('p', '   ')).toBe(false);
    });
  });

  it('converts a legacy plain-text record to a hashed one, keeping updatedAt and the same password', async () => {
    localStorage.setItem('mivo_ai_studio_project_locks', JSON.stringify({ old: { password: ' x1', updatedAt: 42 } }));
    const { result } = renderHook(() => useProjectLocks());
    await waitFor(() => expect(stored().old.passwordHash).toBeTruthy());
    expect(stored().old.password).toBeUndefined();
    expect(stored().old.updatedAt).toBe(42);
    expect(await result.current.verifyProjectLock('old', ' x1')).toBe(true);
    expect(await result.current.verifyProjectLock('old', 'x1')).toBe(false);
  });

  it('keeps a password that another window set or removed meanwhile', async () => {
    localStorage.setItem('mivo_ai_studio_project_locks', JSON.stringify({ gone: { password: 'g', updatedAt: 1 } }));
    const { result } = renderHook(() => useProjectLocks());
    await waitFor(() => expect(stored().gone.passwordHash).toBeTruthy());
    // The other window: sets a password on "b" and removes the one of "gone".
    const other = await makeLockRecord('pw-b');
    localStorage.setItem('mivo_ai_studio_project_locks', JSON.stringify({ b: other }));
    await act(async () => {
      await result.current.setProjectLock('a', 'pw-a');
    });
    expect(Object.keys(stored()).sort()).toEqual(['a', 'b']);
    expect(stored().b).toEqual(other);
    act(() => result.current.removeProjectLock('a'));
    expect(Object.keys(stored())).toEqual(['b']);
  });

  it('verifies records without reaching storage', async () => {
    expect(await verifyLockRecord(null, 'a')).toBe(false);
    expect(await verifyLockRecord({ password: 'a', updatedAt: 1 }, 'a')).toBe(true);
    expect(await verifyLockRecord(await makeLockRecord('pw'), 'pw')).toBe(true);
  });
});

describe('lock flow', () => {
  it('covers a locked current project until unlocked and keeps keys from reaching the page', async () => {
    const showToast = vi.fn();
    const verify = vi.fn(async (_id: string, pw: string) => pw === 'ok');
    const { result } = renderHook(() =>
      useProjectLockFlow({ currentProjectId: 'p', projectName: 'untitled', hasLock: (id) => id === 'p', setProjectLock: async () => true, removeProjectLock: () => undefined, verifyProjectLock: verify, switchToProjectAndResetViewport: async () => undefined, showToast }),
    );
    expect(result.current.showProjectUnlockModal).toBe(true);
    expect(result.current.projectUnlockState).toEqual({ projectId: 'p', projectName: 'untitled', mode: 'initial' });
    expect(result.current.currentProjectConcealed).toBe(true);

    const pageKeys = vi.fn();
    window.addEventListener('keydown', pageKeys);
    const view = render(<ProjectUnlockDialog isLight={false} projectName="untitled" passwordDraft="" setPasswordDraft={() => undefined} mode="initial" onCancel={() => undefined} onUnlock={() => undefined} />);
    fireEvent.keyDown(document.body, { key: 'Delete' });
    expect(pageKeys).not.toHaveBeenCalled();
    expect(screen.queryByText('取消')).toBeNull();
    expect(screen.getByText('项目“未命名项目”已加锁，请输入密码继续。')).toBeTruthy();
    view.unmount();
    window.removeEventListener('keydown', pageKeys);

    act(() => result.current.setUnlockPasswordDraft('bad'));
    await act(() => result.current.unlockProject());
    expect(showToast).toHaveBeenCalledWith('密码不正确');
    act(() => result.current.setUnlockPasswordDraft('ok'));
    await act(() => result.current.unlockProject());
    expect(result.current.showProjectUnlockModal).toBe(false);
    expect(result.current.currentProjectConcealed).toBe(false);
  });
});
