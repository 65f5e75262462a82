import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { makeLockRecord, useProjectLocks, verifyLockRecord } from './projectLocks';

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
  }, 20000);

  it('converts a legacy plain-text record to a hashed one, keeping updatedAt and the same password', async () => {
    localStorage.setItem('mivo_ai_studio_project_locks', JSON.stringify({ old: { password: ' x1', updatedAt: 42 } }));
    const { result } = renderHook(() => useProjectLocks());
    await waitFor(() => expect(stored().old.passwordHash).toBeTruthy(), { timeout: 10000 });
    expect(stored().old.password).toBeUndefined();
    expect(stored().old.updatedAt).toBe(42);
    expect(await result.current.verifyProjectLock('old', ' x1')).toBe(true);
    expect(await result.current.verifyProjectLock('old', 'x1')).toBe(false);
  }, 20000);

  it('verifies records without reaching storage', async () => {
    expect(await verifyLockRecord(null, 'a')).toBe(false);
    expect(await verifyLockRecord({ password: 'a', updatedAt: 1 }, 'a')).toBe(true);
    expect(await verifyLockRecord(await makeLockRecord('pw'), 'pw')).toBe(true);
  }, 20000);
});
