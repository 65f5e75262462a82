import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { lookupText, uiTextTables } from '../i18n/uiText';
import { setAccountId } from '../storageKeys';
import { newPresetId, readPromptPresets, usePromptPresets } from './promptPresets';

afterEach(() => localStorage.clear());

const zh = (k: string) => lookupText(uiTextTables.zh, k) as string;
const en = (k: string) => lookupText(uiTextTables.en, k) as string;
const key = 'mivo_ai_studio_prompt_presets';
const stored = () => JSON.parse(localStorage.getItem(key)!);
const builtInIds = ['expand', 'extract', 'storyboard', 'rewrite', 'summarize'];

describe('readPromptPresets', () => {
  it.each([
    ['absent', null, builtInIds],
    ['empty text', '', builtInIds],
    ['unreadable', '[{', builtInIds],
    ['not an array', '{"id":"a"}', builtInIds],
    ['an empty array', '[]', []],
    ['malformed elements', '[{"id":"a","name":"A","content":"x","tag":1},{"id":"b","name":"B","content":3},null,"c"]', ['a']],
  ])('%s', (_label, raw, ids) => {
    expect(readPromptPresets(raw, zh).map((p) => p.id)).toEqual(ids);
  });

  it('built-ins take the language of the moment and end with a blank line', () => {
    const [first] = readPromptPresets(null, en);
    expect(first).toEqual({ id: 'expand', name: 'Expand Copy', content: 'Please expand the following copy to make it richer, more vivid, and compelling:\n\n' });
    expect(readPromptPresets(null, zh)[4].name).toBe('总结摘要');
  });

  it('keeps extra members of accepted elements', () => {
    expect(readPromptPresets('[{"id":"a","name":"A","content":"x","tag":1}]', zh)).toEqual([{ id: 'a', name: 'A', content: 'x', tag: 1 }]);
  });

  it.each([
    [0.123456789, 1700000000000, /^preset_1700000000000_[0-9a-z]{4}$/],
    [0.5, 1, /^preset_1_i$/],
  ])('ids: random %d at %d', (random, now, form) => {
    expect(newPresetId(now, random)).toMatch(form);
  });
});

describe('usePromptPresets', () => {
  it('takes the list another tab wrote, so a later change here keeps its presets', () => {
    localStorage.setItem(key, '[]');
    const { result } = renderHook(() => usePromptPresets(zh));
    const other = '[{"id":"theirs","name":"T","content":"x"}]';
    localStorage.setItem(key, other);
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key, newValue: other, storageArea: localStorage }));
    });
    expect(result.current.promptPresets.map((p) => p.id)).toEqual(['theirs']);
    act(() => result.current.handleCreateSharedPreset());
    expect(stored().map((p: { id: string }) => p.id)[0]).toBe('theirs');
    expect(stored()).toHaveLength(2);
  });

  it('writes the cleaned list back at start; English built-ins stay English later', () => {
    localStorage.setItem(key, '[{"id":"a","name":"A","content":"x"},{"id":"b","name":"B","content":3}]');
    renderHook(() => usePromptPresets(zh));
    expect(stored()).toEqual([{ id: 'a', name: 'A', content: 'x' }]);
    localStorage.removeItem(key);
    renderHook(() => usePromptPresets(en));
    renderHook(() => usePromptPresets(zh));
    expect(stored()[0].name).toBe('Expand Copy');
  });

  it('create appends a custom preset and opens it; save trims the name and keeps the content as typed', () => {
    const { result } = renderHook(() => usePromptPresets(zh));
    act(() => result.current.handleCreateSharedPreset());
    const created = result.current.promptPresets[5];
    expect(created).toMatchObject({ name: '自定义预设', content: '' });
    expect(result.current.editingSharedPresetId).toBe(created.id);
    expect([result.current.sharedPresetNameDraft, result.current.sharedPresetContentDraft]).toEqual(['自定义预设', '']);

    act(() => {
      result.current.setSharedPresetNameDraft('   ');
      result.current.setSharedPresetContentDraft('  第一行\n');
    });
    act(() => result.current.handleSaveSharedPreset());
    expect(stored()[5]).toEqual({ id: created.id, name: '自定义预设', content: '  第一行\n' });
    expect(result.current.sharedPresetNameDraft).toBe('   ');
    expect(result.current.editingSharedPresetId).toBe(created.id);

    act(() => result.current.setSharedPresetNameDraft('  镜头  '));
    act(() => result.current.handleSaveSharedPreset());
    expect(stored().map((p: { name: string }) => p.name)).toEqual(['扩充文案', '提炼资产', '分镜提示词', '改写润色', '总结摘要', '镜头']);
  });

  it('save with nothing open does nothing; opening another preset drops unsaved fields', () => {
    const { result } = renderHook(() => usePromptPresets(zh));
    const before = localStorage.getItem(key);
    act(() => result.current.handleSaveSharedPreset());
    expect(localStorage.getItem(key)).toBe(before);
    act(() => result.current.startEditingSharedPreset(result.current.promptPresets[0]));
    act(() => result.current.setSharedPresetNameDraft('未保存'));
    act(() => result.current.startEditingSharedPreset(result.current.promptPresets[1]));
    expect(result.current.sharedPresetNameDraft).toBe('提炼资产');
    expect(result.current.promptPresets[0].name).toBe('扩充文案');
  });

  it('deleting the open preset closes the editor; deleting another leaves it; deleted built-ins stay gone', () => {
    const { result, unmount } = renderHook(() => usePromptPresets(zh));
    act(() => result.current.startEditingSharedPreset(result.current.promptPresets[0]));
    act(() => result.current.setSharedPresetContentDraft('草稿'));
    act(() => result.current.handleDeleteSharedPreset('rewrite'));
    expect([result.current.editingSharedPresetId, result.current.sharedPresetContentDraft]).toEqual(['expand', '草稿']);
    act(() => result.current.handleDeleteSharedPreset('expand'));
    expect([result.current.editingSharedPresetId, result.current.sharedPresetNameDraft, result.current.sharedPresetContentDraft]).toEqual([null, '', '']);
    unmount();
    const again = renderHook(() => usePromptPresets(zh));
    expect(again.result.current.promptPresets.map((p) => p.id)).toEqual(['extract', 'storyboard', 'summarize']);
  });

  it('a new account reads its own list and writes only under its own key', () => {
    localStorage.setItem(key, '[]');
    const { result } = renderHook(() => usePromptPresets(zh));
    act(() => setAccountId('7'));
    expect(result.current.promptPresets).toHaveLength(5);
    expect(JSON.parse(localStorage.getItem('mivo_ai_studio_account_7_prompt_presets')!)).toHaveLength(5);
    act(() => result.current.handleDeleteSharedPreset('expand'));
    expect(JSON.parse(localStorage.getItem('mivo_ai_studio_account_7_prompt_presets')!)).toHaveLength(4);
    expect(stored()).toEqual([]);
  });
});
