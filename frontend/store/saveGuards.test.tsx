import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TextLookup } from '../shell/i18n/I18nProvider';
import { lookupText, uiTextZh } from '../shell/i18n/uiText';
import { closeRequestedEvent, ExitSaveDialog, useDesktopCloseFlow, usePersistCurrentProject, useSaveGuards } from './saveGuards';
import { saveFailureSentences } from './saveNotices';
import { installFakeBridge, type FakeBridge } from './testing/fakeBridge';

const t = ((k: string) => lookupText(uiTextZh, k)) as TextLookup;
let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.restoreAllMocks();
});

function useHost(save: () => Promise<void>) {
  const ref = useRef<unknown>([]);
  const [exitError, setExitSaveError] = useState<string | null>(null);
  const [showExitConfirm, setShowExitConfirm] = useState(false);
  const showToast = vi.fn();
  const persist = usePersistCurrentProject({
    currentProjectId: '1', nodesRef: ref, edgesRef: ref, modelPreferencesRef: useRef(undefined), historyItemsRef: ref, viewportRef: useRef(undefined),
    saveProjectSnapshot: save, setExitSaveError, showToast,
  });
  const guards = useSaveGuards({ persistCurrentProject: persist, t, setExitSaveError, setShowExitConfirm });
  const close = useDesktopCloseFlow({ showExitConfirm, setShowExitConfirm, setExitSaveError, requestAppClose: guards.requestAppClose, saveBeforeConfirmedClose: guards.saveBeforeConfirmedClose });
  return { guards, close, exitError, showExitConfirm, showToast };
}

describe('save guards', () => {
  it('report false with the guard text as toast, and log under project-save', async () => {
    const { result } = renderHook(() => useHost(() => Promise.reject('无法写入工程临时文件：x')));
    let ok = true;
    await act(async () => {
      ok = await result.current.guards.saveBeforeSwitchProject();
    });
    expect(ok).toBe(false);
    expect(result.current.showToast).toHaveBeenCalledWith('当前项目保存失败，未切换项目');
    const logs = JSON.parse(localStorage.getItem('mivo_ai_studio_app_logs')!);
    expect(logs.at(-1)).toMatchObject({ category: 'project-save', message: '当前项目保存失败，未切换项目', details: '无法写入工程临时文件：x' });
  });
});

describe('desktop close flow', () => {
  it('holds the close, saves, opens the dialog; a second request starts nothing; save-and-close closes only after success', async () => {
    let fail = true;
    const save = vi.fn(() => (fail ? Promise.reject('磁盘错误') : Promise.resolve()));
    const { result } = renderHook(() => useHost(save));
    await waitFor(() => expect(bridge.calls.some((c) => c.cmd === 'plugin:event|listen' && c.args.event === closeRequestedEvent)).toBe(true));
    await act(async () => {
      bridge.emit(closeRequestedEvent);
    });
    await waitFor(() => expect(result.current.showExitConfirm).toBe(true));
    // The same sentence as the failed save's toast, not the raw error.
    expect(result.current.exitError).toBe(saveFailureSentences.other);
    await act(async () => {
      bridge.emit(closeRequestedEvent);
    });
    expect(save).toHaveBeenCalledTimes(1);
    await act(async () => {
      expect(await result.current.close.confirmSaveAndClose()).toBe(false);
    });
    expect(bridge.closed).toBe(false);
    expect(result.current.showExitConfirm).toBe(true);
    fail = false;
    await act(async () => {
      expect(await result.current.close.confirmSaveAndClose()).toBe(true);
    });
    expect(bridge.closed).toBe(true);
    expect(result.current.exitError).toBeNull();
  });
  it.each([
    ['a save that succeeds', () => Promise.resolve()],
    ['a save that fails', () => Promise.reject('磁盘错误')],
  ])('a close asked by a signal saves as save-and-close does and closes without the dialog, after %s', async (_what, outcome) => {
    const save = vi.fn(outcome);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { result } = renderHook(() => useHost(save));
    await waitFor(() => expect(bridge.calls.some((c) => c.cmd === 'plugin:event|listen' && c.args.event === closeRequestedEvent)).toBe(true));
    await act(async () => {
      bridge.emit(closeRequestedEvent, { signal: 'SIGTERM' });
      bridge.emit(closeRequestedEvent, { signal: 'SIGINT' });
    });
    await waitFor(() => expect(bridge.closed).toBe(true));
    expect(save).toHaveBeenCalledTimes(1);
    expect(result.current.showExitConfirm).toBe(false);
  });
});

describe('ExitSaveDialog', () => {
  const props = { isOpen: true, isLight: false, error: null, title: '保存', savePathLabel: '保存路径', saveAndCloseLabel: '保存并关闭', cancelLabel: '取消', onConfigurePath: vi.fn(), onSaveAndClose: vi.fn(), onCancel: vi.fn() };
  it.each([
    [null, true],
    ['/data/work', false],
  ])('with save path %s offers 去配置路径: %s', (savePath, offered) => {
    render(<ExitSaveDialog {...props} savePath={savePath} error="关闭前保存失败" />);
    expect(!!screen.queryByText('去配置路径')).toBe(offered);
    expect(!!screen.queryByText('未配置磁盘保存目录，当前将使用应用本地持久化保存。')).toBe(offered);
    expect(screen.getByRole('alert').textContent).toBe('关闭前保存失败');
    fireEvent.click(screen.getByText('保存并关闭'));
    expect(props.onSaveAndClose).toHaveBeenCalled();
  });
});
