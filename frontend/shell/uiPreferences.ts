// Interface preferences under the scoped `ui_preferences` key, with six plain-text
// mirrors that stand in when the record is missing.
import { readScopedItem, scopedKeyNames as k, writeScopedItem } from './storageKeys';

export interface PanelSizes {
  leftSidebar: number;
  rightSidebar: number;
  settingsSidebar: number;
}

export interface UiPreferences {
  theme: string;
  language: string;
  textScale: number;
  iconScale: number;
  panelSizes: PanelSizes;
  minimapScale: number;
  [member: string]: unknown;
}

export type UiPreferencesPatch = Partial<Omit<UiPreferences, 'panelSizes'>> & { panelSizes?: Partial<PanelSizes> };

export const uiPreferencesDefaults: UiPreferences = Object.freeze({
  theme: 'dark',
  language: 'zh',
  textScale: 1,
  iconScale: 1,
  panelSizes: Object.freeze({ leftSidebar: 300, rightSidebar: 400, settingsSidebar: 420 }),
  minimapScale: 1,
}) as UiPreferences;

function defaults(): UiPreferences {
  return { ...uiPreferencesDefaults, panelSizes: { ...uiPreferencesDefaults.panelSizes } };
}

function mirrorNumber(name: string, fallback: number): number {
  const n = Number(readScopedItem(name) ?? 0);
  return n === 0 || Number.isNaN(n) ? fallback : n;
}

export function readUiPreferences(): UiPreferences {
  const base = defaults();
  const raw = readScopedItem(k.uiPreferences);
  if (!raw) {
    base.theme = readScopedItem(k.canvasTheme) || base.theme;
    base.language = readScopedItem(k.lang) || base.language;
    base.minimapScale = mirrorNumber(k.minimapScale, base.minimapScale);
    base.panelSizes.leftSidebar = mirrorNumber(k.leftSidebarWidth, base.panelSizes.leftSidebar);
    base.panelSizes.rightSidebar = mirrorNumber(k.rightSidebarWidth, base.panelSizes.rightSidebar);
    base.panelSizes.settingsSidebar = mirrorNumber(k.settingsSidebarWidth, base.panelSizes.settingsSidebar);
    return base;
  }
  try {
    const parsed = JSON.parse(raw) as Record<string, unknown>;
    const sizes = parsed.panelSizes as Partial<PanelSizes> | undefined;
    return { ...base, ...parsed, panelSizes: { ...base.panelSizes, ...(sizes ?? {}) } } as UiPreferences;
  } catch {
    return defaults();
  }
}

export function writeUiPreferences(patch: UiPreferencesPatch): void {
  const current = readUiPreferences();
  const merged = {
    ...current,
    ...patch,
    panelSizes: { ...current.panelSizes, ...(patch.panelSizes ?? {}) },
  } as UiPreferences;
  const mirrors: [string, unknown][] = [
    [k.canvasTheme, merged.theme],
    [k.lang, merged.language],
    [k.minimapScale, merged.minimapScale],
    [k.leftSidebarWidth, merged.panelSizes.leftSidebar],
    [k.rightSidebarWidth, merged.panelSizes.rightSidebar],
    [k.settingsSidebarWidth, merged.panelSizes.settingsSidebar],
  ];
  if (!writeScopedItem(k.uiPreferences, JSON.stringify(merged))) return;
  for (const [name, value] of mirrors) {
    if (!writeScopedItem(name, String(value))) return;
  }
}
