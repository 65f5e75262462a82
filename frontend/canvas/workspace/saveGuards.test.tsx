import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '../../store/ProjectStore';
import { closeRequestedEvent } from '../../store/saveGuards';
import { saveFailureSentences } from '../../store/saveNotices';
import { resetStorageLocationForTests } from '../../store/storageLocation';
import { installFakeBridge, type FakeBridge } from '../../store/testing/fakeBridge';
import type { CanvasNodeRecord } from '../graph/records';
import { usePersistence } from './usePersistence';
import { usePersistenceDeps } from './testing/persistenceDeps';

// The guards and the close flow over the workspace's real save and the real store, whose
// project file write fails the way the shell's does: what the user is told comes from there.
const noSpace = '无法写入工程临时文件：No space left on device (os error 28)';
let bridge: FakeBridge;

function useHarness(showToast: (text: string) => void) {
  const store = useProjectStore();
  const nodesRef = useRef<unknown>([{ id: 'a', type: 'text', x: 0, y: 0 } as unknown as CanvasNodeRecord]);
  const edgesRef = useRef<unknown>([]);
  const ws = usePersistenceDeps(store, { nodes: nodesRef.current, nodesRef, edges: edgesRef.current, edgesRef, showToast });
  return { store, persistence: usePersistence(ws) };
}

beforeEach(() => {
  localStorage.clear();
  resetStorageLocationForTests();
  bridge = installFakeBridge();
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.restoreAllMocks();
});

async function mounted() {
  const showToast = vi.fn();
  const hook = renderHook(() => useHarness(showToast));
  await waitFor(() => expect(hook.result.current.store.isHydrated).toBe(true));
  return { ...hook, showToast };
}

describe('save guards', () => {
  it('a failed write: false, the guard text as toast, logged under project-save; true once it goes through', async () => {
    const { result, showToast } = await mounted();
    bridge.fail('write_project_file_atomic', noSpace);
    let ok = true;
    await act(async () => {
      ok = await result.current.persistence.guards.saveBeforeSwitchProject();
    });
    expect(ok).toBe(false);
    expect(showToast).toHaveBeenCalledWith('当前项目保存失败，未切换项目');
    const logs = JSON.parse(localStorage.getItem('mivo_ai_studio_app_logs')!) as { category: string; message: string; details: unknown }[];
    expect(logs.some((l) => l.category === 'project-save' && l.message === '当前项目保存失败，未切换项目' && l.details === noSpace)).toBe(true);
    bridge.clearFailures();
    await act(async () => {
      ok = await result.current.persistence.guards.saveBeforeSwitchProject();
    });
    expect(ok).toBe(true);
  });
});

describe('desktop close flow', () => {
  it('holds the close, saves, opens the dialog with the failure\'s sentence; a second request starts nothing; save-and-close closes only after success', async () => {
    const { result } = await mounted();
    await waitFor(() => expect(bridge.calls.some((c) => c.cmd === 'plugin:event|listen' && c.args.event === closeRequestedEvent)).toBe(true));
    bridge.fail('write_project_file_atomic', noSpace);
    const writes = () => bridge.calls.filter((c) => c.cmd === 'write_project_file_atomic').length;
    const before = writes();
    await act(async () => {
      bridge.emit(closeRequestedEvent);
    });
    await waitFor(() => expect(result.current.persistence.showExitConfirm).toBe(true));
    // The sentence of the failed save, not the raw error.
    expect(result.current.persistence.exitSaveError).toBe(saveFailureSentences.space);
    await act(async () => {
      bridge.emit(closeRequestedEvent);
    });
    expect(writes()).toBe(before + 1);
    await act(async () => {
      expect(await result.current.persistence.confirmSaveAndClose()).toBe(false);
    });
    expect(bridge.closed).toBe(false);
    expect(result.current.persistence.showExitConfirm).toBe(true);
    bridge.clearFailures();
    await act(async () => {
      expect(await result.current.persistence.confirmSaveAndClose()).toBe(true);
    });
    expect(bridge.closed).toBe(true);
    expect(result.current.persistence.exitSaveError).toBeNull();
  });
  it.each([
    ['a save that succeeds', false],
    ['a save that fails', true],
  ])('a close asked by a signal saves as save-and-close does and closes without the dialog, after %s', async (_what, fails) => {
    const { result } = await mounted();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await waitFor(() => expect(bridge.calls.some((c) => c.cmd === 'plugin:event|listen' && c.args.event === closeRequestedEvent)).toBe(true));
    if (fails) bridge.fail('write_project_file_atomic', noSpace);
    const writes = () => bridge.calls.filter((c) => c.cmd === 'write_project_file_atomic').length;
    const before = writes();
    await act(async () => {
      bridge.emit(closeRequestedEvent, { signal: 'SIGTERM' });
      bridge.emit(closeRequestedEvent, { signal: 'SIGINT' });
    });
    await waitFor(() => expect(bridge.closed).toBe(true));
    expect(writes()).toBe(before + 1);
    expect(result.current.persistence.showExitConfirm).toBe(false);
  });
});
