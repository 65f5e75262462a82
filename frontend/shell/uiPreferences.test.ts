import { beforeEach, describe, expect, it } from 'vitest';
import { readUiPreferences, uiPreferencesDefaults, writeUiPreferences } from './uiPreferences';

const p = (name: string) => `mivo_ai_studio_${name}`;
const defaults = () => JSON.parse(JSON.stringify(uiPreferencesDefaults));

beforeEach(() => localStorage.clear());

describe('readUiPreferences', () => {
  it.each([
    ['nothing stored', {}, defaults()],
    ['mirrors only', { lang: 'en', left_sidebar_width: '360', minimap_scale: 'abc' }, { ...defaults(), language: 'en', panelSizes: { leftSidebar: 360, rightSidebar: 400, settingsSidebar: 420 } }],
    ['zero mirror', { minimap_scale: '0' }, defaults()],
    ['partial panelSizes', { ui_preferences: '{"language":"en","panelSizes":{"rightSidebar":500}}' }, { ...defaults(), language: 'en', panelSizes: { leftSidebar: 300, rightSidebar: 500, settingsSidebar: 420 } }],
    ['record not JSON, mirrors ignored', { ui_preferences: 'not json', lang: 'en' }, defaults()],
    ['JSON null', { ui_preferences: 'null', lang: 'en' }, defaults()],
  ])('%s', (_label, stored: Record<string, string>, expected) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(p(k), v);
    expect(readUiPreferences()).toEqual(expected);
  });
});

describe('writeUiPreferences', () => {
  it('merges partial records, keeps unknown members and rewrites all mirrors', () => {
    localStorage.setItem(p('ui_preferences'), '{"theme":"light","extra":{"x":1},"panelSizes":{"rightSidebar":500}}');
    writeUiPreferences({ language: 'en' });
    writeUiPreferences({ panelSizes: { leftSidebar: 330 } });
    const stored = JSON.parse(localStorage.getItem(p('ui_preferences'))!);
    expect(stored).toMatchObject({ theme: 'light', language: 'en', extra: { x: 1 }, panelSizes: { leftSidebar: 330, rightSidebar: 500, settingsSidebar: 420 } });
    expect(['canvas_theme', 'lang', 'minimap_scale', 'left_sidebar_width', 'right_sidebar_width', 'settings_sidebar_width'].map((k) => localStorage.getItem(p(k)))).toEqual(['light', 'en', '1', '330', '500', '420']);
  });

  it('writes under the account prefix after a sign-in', () => {
    writeUiPreferences({ language: 'en' });
    localStorage.setItem('mivo_ai_studio_cloud_account_id', '5');
    writeUiPreferences({ theme: 'light' });
    expect(localStorage.getItem('mivo_ai_studio_account_5_lang')).toBe('zh');
    expect(localStorage.getItem(p('canvas_theme'))).toBe('dark');
  });
});
