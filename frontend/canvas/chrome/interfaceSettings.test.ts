import { describe, expect, it } from 'vitest';
import { uiPreferencesDefaults, type UiPreferences } from '../../shell/uiPreferences';
import {
  addNodeMenuHeight,
  applyDefaultsRevision,
  computeDensityScale,
  deriveSizes,
  readInterfaceSettings,
  settingDefaults,
  settingKey,
  settingNames,
  widthFromRatio,
  writeAllSettings,
} from './interfaceSettings';

function memoryStorage(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (k: string) => (map.has(k) ? map.get(k)! : null),
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
    map,
  };
}

function prefs(sizes: Partial<UiPreferences['panelSizes']> = {}, minimapScale = 1): UiPreferences {
  return { ...uiPreferencesDefaults, minimapScale, panelSizes: { ...uiPreferencesDefaults.panelSizes, ...sizes } };
}

describe('reading stored settings', () => {
  it.each([
    ['dot_opacity', '0', 0],
    ['node_border_radius', '0', 0],
    ['node_scale', '0', 1],
    ['node_scale', 'abc', 1],
    ['node_scale', '-2', 1],
    ['dot_opacity', '-0.1', 0.1],
    ['hit_radius', '80', 80],
    ['prompt_bar_border_radius', 'Infinity', 16],
  ] as const)('%s stored as %j reads %d', (name, text, expected) => {
    expect(readInterfaceSettings(memoryStorage({ [settingKey(name)]: text }), prefs())[name]).toBe(expected);
  });

  it('a missing key gives the default', () => {
    expect(readInterfaceSettings(memoryStorage(), prefs()).dot_opacity).toBe(0.1);
  });

  it.each([
    [357, 320],
    [358, 358],
    [0, 320],
    [Number.NaN, 320],
  ])('settings drawer width %d in the preferences reads %d', (stored, expected) => {
    expect(readInterfaceSettings(memoryStorage(), prefs({ settingsSidebar: stored })).settings_sidebar_width).toBe(expected);
  });

  it('panel widths and minimap scale come from the preferences, not their own keys', () => {
    const storage = memoryStorage({ [settingKey('left_sidebar_width')]: '999', [settingKey('minimap_scale')]: '2' });
    const s = readInterfaceSettings(storage, prefs({ leftSidebar: 330, rightSidebar: 0 }, 0));
    expect([s.left_sidebar_width, s.right_sidebar_width, s.minimap_scale]).toEqual([330, 400, 1]);
  });

  it('the defaults revision restores 23 settings and keeps the other four', () => {
    const changed = Object.fromEntries(settingNames.map((n) => [n, 7])) as Record<(typeof settingNames)[number], number>;
    const out = applyDefaultsRevision(changed);
    expect(out.popup_icon_size).toBe(7);
    expect(out.popup_padding).toBe(7);
    expect(out.popup_max_height).toBe(7);
    expect(out.minimap_scale).toBe(7);
    expect(out.settings_sidebar_width).toBe(320);
    expect(out.dot_opacity).toBe(0.1);
    expect(settingNames.filter((n) => out[n] === settingDefaults[n])).toHaveLength(23);
  });

  it('writes every key as its shortest decimal text, in table order', () => {
    const storage = memoryStorage();
    writeAllSettings(storage, { ...settingDefaults });
    expect([...storage.map.keys()][0]).toBe('mivo_ai_studio_node_scale');
    expect([...storage.map.keys()].at(-1)).toBe('mivo_ai_studio_prompt_bar_border_radius');
    expect(storage.map.get(settingKey('add_node_panel_scale'))).toBe('0.8');
    expect(storage.map.get(settingKey('node_scale'))).toBe('1');
  });
});

describe('derived sizes', () => {
  it('node scale 1.5 gives 480 × 270, audio 216 and font 23', () => {
    const d = deriveSizes({ ...settingDefaults, node_scale: 1.5 });
    expect(d.sizeConfig).toMatchObject({ nodeWidth: 480, nodeHeight: 270, audioHeight: 216, fontSize: 23 });
  });

  it.each([
    [0.8, 160, 344, { addNodeTitleFontSize: 11, addNodeFontSize: 13, addNodeIconBoxSize: 30, addNodeIconSize: 14 }],
    [1, 200, 397, {}],
  ])('add-node panel at scale %d is %d × %d', (scale, width, height, extra) => {
    const d = deriveSizes({ ...settingDefaults, add_node_panel_scale: scale });
    expect(d.addNodeMenuWidth).toBe(width);
    expect(addNodeMenuHeight(6, scale)).toBe(height);
    expect(d).toMatchObject(extra);
  });

  it.each([
    [0.6, 456],
    [2, 1520],
  ])('help width at scale %d is %d', (scale, width) => {
    expect(deriveSizes({ ...settingDefaults, shortcut_modal_scale: scale }).modalWidth).toBe(width);
  });

  it.each([
    [1, 0.618],
    [1.25, 0.7725],
    [2, 1],
    [undefined, 0.75],
  ])('density at pixel ratio %s is %d', (ratio, density) => {
    expect(computeDensityScale(ratio)).toBeCloseTo(density, 6);
  });

  it('width sliders set round(base × ratio)', () => {
    expect(widthFromRatio(300, 0.85)).toBe(255);
    expect((320 / 420).toFixed(2)).toBe('0.76');
  });

  it.each([
    [100, 19],
    [160, 16],
  ])('logo %d px: the header padding is %d screen px (centred over a wider rail, else 16)', (logo, screenPx) => {
    const d = deriveSizes({ ...settingDefaults, logo_size: logo }, 1);
    expect(Math.round(d.headerLeftPadding * d.headerZoom)).toBe(screenPx);
  });
});
