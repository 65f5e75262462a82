import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MediaImportError } from './mediaImportError';
import type { TextLookup } from './i18n/I18nProvider';
import { lookupText, uiTextEn, uiTextZh } from './i18n/uiText';
import { useToast } from './useToast';

const zh = ((k: string) => lookupText(uiTextZh, k)) as TextLookup;
const en = ((k: string) => lookupText(uiTextEn, k)) as TextLookup;
const logs = () => JSON.parse(localStorage.getItem('mivo_ai_studio_app_logs') ?? '[]') as { category: string; message: string; details?: string }[];

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('useToast', () => {
  it('keeps the newest toast for 3 s after it was shown', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useToast(zh));
    act(() => result.current.showToast('one'));
    act(() => { vi.advanceTimersByTime(2000); });
    act(() => result.current.showToast('two'));
    act(() => { vi.advanceTimersByTime(2999); });
    expect(result.current.toastMessage).toBe('two');
    act(() => { vi.advanceTimersByTime(1); });
    expect(result.current.toastMessage).toBeNull();
  });

  it.each([
    ['an error', () => Promise.reject(new Error('素材上传失败，请重试')), {}, '素材上传失败，请重试', 'Error: 素材上传失败'],
    ['a string', () => Promise.reject('native said no'), {}, 'asset upload', 'native said no'],
    ['a string with errorMessage', () => { throw 'x'; }, { errorMessage: '自定义' }, '自定义', 'x'],
  ])('runGuarded with %s logs, toasts and gives null', async (_l, action, options, toast, details) => {
    const { result } = renderHook(() => useToast(zh));
    let value: unknown = 'unset';
    await act(async () => { value = await result.current.runGuarded('asset upload', action, options); });
    expect(value).toBeNull();
    expect(result.current.toastMessage).toBe(toast);
    const entry = logs().find((e) => e.category === 'general')!;
    expect(entry.message).toBe('asset upload');
    expect(entry.details).toContain(details);
  });

  it('runGuarded with suppressToast hands the failure to onError only', async () => {
    const { result } = renderHook(() => useToast(zh));
    const onError = vi.fn();
    await act(async () => { await result.current.runGuarded('x', () => Promise.reject('e'), { suppressToast: true, onError }); });
    expect(onError).toHaveBeenCalledWith('e');
    expect(result.current.toastMessage).toBeNull();
  });

  it.each([
    [zh, new MediaImportError('source-read-failed', 'x'), '无法读取源文件'],
    [en, new MediaImportError('source-read-failed', 'x'), 'Unable to read the source file'],
    [zh, new Error('Permission denied'), '目录权限失效，请重新授权保存路径'],
    [zh, 'plain string', '素材写入失败'],
    [zh, new MediaImportError('other-code', 'x'), '媒体导入失败'],
  ])('getMediaImportMessage %#', (t, error, expected) => {
    const { result } = renderHook(() => useToast(t));
    expect(result.current.getMediaImportMessage(error)).toBe(expected);
  });
});
