import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider, useI18n } from './I18nProvider';
import { LanguageSelector } from './LanguageSelector';
import { uiTextEn, uiTextZh } from './uiText';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

function Probe() {
  const { lang, t } = useI18n();
  return <span data-testid="probe">{`${lang}|${t('save')}|${t('noSuchKey')}|${t('v27Items').length}|${t('v27Title')}`}</span>;
}

describe('text tables', () => {
  it('hold the same 251 keys in the same order with no empty text', () => {
    expect(Object.keys(uiTextZh)).toEqual(Object.keys(uiTextEn));
    expect(Object.keys(uiTextZh)).toHaveLength(251);
    for (const table of [uiTextZh, uiTextEn]) {
      for (const value of Object.values(table)) {
        expect(value.length).toBeGreaterThan(0);
        if (Array.isArray(value)) value.forEach((item) => expect(item).not.toBe(''));
      }
    }
  });
});

describe('I18nProvider', () => {
  it.each([
    ['nothing stored', null, 'zh|保存|noSuchKey|2|{version} 更新内容'],
    ['stored fr', '{"language":"fr"}', 'zh|保存|noSuchKey|2|{version} 更新内容'],
    ['stored en', '{"language":"en"}', 'en|Save|noSuchKey|2|{version} Updates'],
  ])('starts with %s', (_label, stored, expected) => {
    if (stored) localStorage.setItem('mivo_ai_studio_ui_preferences', stored);
    render(<I18nProvider><Probe /></I18nProvider>);
    expect(screen.getByTestId('probe').textContent).toBe(expected);
  });

  it('answers keys outside the provider', () => {
    render(<Probe />);
    expect(screen.getByTestId('probe').textContent).toBe('zh|save|noSuchKey|8|v27Title');
  });

  it('switches language from the selector and persists it; outside press closes', () => {
    let open = true;
    const setOpen = (v: boolean) => { open = v; };
    const { rerender } = render(<I18nProvider><LanguageSelector isOpen onOpenChange={setOpen} /><Probe /></I18nProvider>);
    act(() => { fireEvent.mouseDown(document.body); });
    expect(open).toBe(false);
    open = true;
    fireEvent.click(screen.getByRole('menuitem', { name: 'English' }));
    expect(open).toBe(false);
    expect(screen.getByTestId('probe').textContent).toMatch(/^en\|Save/);
    expect(localStorage.getItem('mivo_ai_studio_lang')).toBe('en');
    rerender(<I18nProvider><LanguageSelector isOpen={false} onOpenChange={setOpen} /></I18nProvider>);
    expect(screen.getByRole('button', { name: /English/ }).title).toBe('Interface Language');
  });

  it('answers keys until the tables have loaded, then draws the texts without a remount', async () => {
    vi.resetModules();
    const fresh = await import('./I18nProvider');
    let mounts = 0;
    function FreshProbe() {
      const { t } = fresh.useI18n();
      useEffect(() => void (mounts += 1), []);
      return <span data-testid="fresh">{t('save')}</span>;
    }
    render(<fresh.I18nProvider><FreshProbe /></fresh.I18nProvider>);
    expect(screen.getByTestId('fresh').textContent).toBe('save');
    await act(async () => void (await fresh.loadTextTables()));
    expect(screen.getByTestId('fresh').textContent).toBe('保存');
    expect(mounts).toBe(1);
  });
});
