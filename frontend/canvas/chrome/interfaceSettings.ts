// Interface settings: 27 numbers under fixed keys shared by every account, the read
// rules that turn stored texts into values, the defaults revision and the pixel sizes
// derived from them.
import type { SizeConfig } from '../../core/sizeConfig';
import type { UiPreferences } from '../../shell/uiPreferences';
import { addNodeMenuHeight as menuHeight, menuSizesOfScale } from '../layers/Overlays';

export const settingNames = [
  'node_scale',
  'prompt_bar_scale',
  'minimap_scale',
  'add_node_panel_scale',
  'preset_panel_scale',
  'asset_panel_scale',
  'shortcut_modal_scale',
  'left_sidebar_width',
  'right_sidebar_width',
  'node_border_radius',
  'magnetic_ball_size',
  'hit_radius',
  'logo_size',
  'toolbar_btn_size',
  'bottom_toolbar_scale',
  'copilot_btn_size',
  'settings_sidebar_width',
  'empty_state_zoom',
  'popup_border_radius',
  'popup_icon_size',
  'popup_padding',
  'popup_max_height',
  'dot_opacity',
  'dot_spacing',
  'dot_size',
  'project_name_scale',
  'prompt_bar_border_radius',
] as const;

export type SettingName = (typeof settingNames)[number];
export type InterfaceSettings = Record<SettingName, number>;

export const settingDefaults: Readonly<InterfaceSettings> = Object.freeze({
  node_scale: 1,
  prompt_bar_scale: 1,
  minimap_scale: 1,
  add_node_panel_scale: 0.8,
  preset_panel_scale: 1,
  asset_panel_scale: 1,
  shortcut_modal_scale: 0.6,
  left_sidebar_width: 300,
  right_sidebar_width: 400,
  node_border_radius: 16,
  magnetic_ball_size: 21,
  hit_radius: 63,
  logo_size: 100,
  toolbar_btn_size: 56,
  bottom_toolbar_scale: 1.5,
  copilot_btn_size: 70,
  settings_sidebar_width: 320,
  empty_state_zoom: 0.75,
  popup_border_radius: 16,
  popup_icon_size: 18,
  popup_padding: 8,
  popup_max_height: 320,
  dot_opacity: 0.1,
  dot_spacing: 25,
  dot_size: 1.5,
  project_name_scale: 0.8,
  prompt_bar_border_radius: 16,
});

/** Settings that take 0 as a value (rule Z); every other own-key setting needs > 0. */
const zeroAllowed: ReadonlySet<SettingName> = new Set<SettingName>([
  'node_border_radius',
  'popup_border_radius',
  'dot_opacity',
  'prompt_bar_border_radius',
]);

/** Read from the preferences record rather than from their own key. */
const fromPreferences: ReadonlySet<SettingName> = new Set<SettingName>([
  'minimap_scale',
  'left_sidebar_width',
  'right_sidebar_width',
  'settings_sidebar_width',
]);

/** Settings the defaults revision leaves alone. */
const keptByRevision: ReadonlySet<SettingName> = new Set<SettingName>([
  'minimap_scale',
  'popup_icon_size',
  'popup_padding',
  'popup_max_height',
]);

export const uiDefaultsVersion = '2026-04-26-ui-settings-v6';
export const uiDefaultsVersionKey = 'mivo_ai_studio_ui_defaults_version';

export function settingKey(name: SettingName): string {
  return `mivo_ai_studio_${name}`;
}

/** The rounding of the derived sizes: nearest integer, halves up. */
export const roundHalfUp = (n: number): number => Math.floor(n + 0.5);

function readStored(text: string | null, fallback: number, allowZero: boolean): number {
  if (text === null) return fallback;
  if (text.trim() === '') return fallback;
  const n = Number(text);
  if (!Number.isFinite(n)) return fallback;
  return allowZero ? (n >= 0 ? n : fallback) : n > 0 ? n : fallback;
}

function positiveOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
}

type Storage = Pick<globalThis.Storage, 'getItem'>;

/** Start values: own keys by rule P or Z, the four panel values from the preferences. */
export function readInterfaceSettings(storage: Storage | null, prefs: UiPreferences): InterfaceSettings {
  const out = { ...settingDefaults } as InterfaceSettings;
  for (const name of settingNames) {
    if (fromPreferences.has(name)) continue;
    let text: string | null;
    try {
      text = storage?.getItem(settingKey(name)) ?? null;
    } catch {
      text = null;
    }
    out[name] = readStored(text, settingDefaults[name], zeroAllowed.has(name));
  }
  const sizes = prefs.panelSizes ?? ({} as UiPreferences['panelSizes']);
  out.minimap_scale = positiveOr(prefs.minimapScale, settingDefaults.minimap_scale);
  out.left_sidebar_width = positiveOr(sizes.leftSidebar, settingDefaults.left_sidebar_width);
  out.right_sidebar_width = positiveOr(sizes.rightSidebar, settingDefaults.right_sidebar_width);
  // 357 is the old default (420 × 0.85); it counts as the current default.
  out.settings_sidebar_width =
    sizes.settingsSidebar === 357 ? 320 : positiveOr(sizes.settingsSidebar, settingDefaults.settings_sidebar_width);
  return out;
}

/** The settings after the defaults revision: 23 of them back to their defaults. */
export function applyDefaultsRevision(settings: InterfaceSettings): InterfaceSettings {
  const out = { ...settings };
  for (const name of settingNames) if (!keptByRevision.has(name)) out[name] = settingDefaults[name];
  return out;
}

/** Writes all 27 keys in table order; a failure ends the batch silently. */
export function writeAllSettings(storage: Pick<globalThis.Storage, 'setItem'>, settings: InterfaceSettings): void {
  try {
    for (const name of settingNames) storage.setItem(settingKey(name), String(settings[name]));
  } catch {
    /* the in-memory values stay in force; the next change writes all again */
  }
}

/** Removes the 27 keys and the marker (the reset). */
export function removeAllSettings(storage: Pick<globalThis.Storage, 'removeItem'>): void {
  try {
    for (const name of settingNames) storage.removeItem(settingKey(name));
    storage.removeItem(uiDefaultsVersionKey);
  } catch {
    /* ignored */
  }
}

const goldenScale = 0.618;

export function computeDensityScale(devicePixelRatio: number | undefined): number {
  if (devicePixelRatio === undefined || !Number.isFinite(devicePixelRatio)) return 0.75;
  return Math.min(1, devicePixelRatio * goldenScale);
}

const densityScale: number = computeDensityScale(
  typeof window === 'undefined' ? undefined : window.devicePixelRatio || 1,
);

/** Height of an add-node style menu with n rows at a panel scale. */
export function addNodeMenuHeight(rows: number, panelScale: number): number {
  return menuHeight(rows, menuSizesOfScale(panelScale));
}


export interface DerivedSizes {
  sizeConfig: SizeConfig;
  mapWidth: number;
  mapHeight: number;
  addNodeMenuWidth: number;
  addNodeMenuMinContent: number;
  addNodeTitleFontSize: number;
  addNodeFontSize: number;
  addNodeIconBoxSize: number;
  addNodeIconSize: number;
  presetManagerWidth: number;
  popupWidth: number;
  modalWidth: number;
  headerZoom: number;
  headerLeftPadding: number;
  projectNameMaxWidth: number;
  projectNameTextWidth: number;
  projectNameLineHeight: number;
  projectNameFontSize: number;
  railZoom: number;
  bottomBlockZoom: number;
  agentButtonZoom: number;
  emptyStateZoom: number;
}

/** The pixel sizes every view reads, recomputed on each render. */
export function deriveSizes(s: InterfaceSettings, density: number = densityScale): DerivedSizes {
  const r = roundHalfUp;
  const headerZoom = density * goldenScale * goldenScale;
  const railZoom = density * goldenScale;
  const mapWidth = r(180 * s.minimap_scale);
  return {
    sizeConfig: {
      nodeWidth: r(320 * s.node_scale),
      nodeHeight: r(180 * s.node_scale),
      audioHeight: r(144 * s.node_scale),
      fontSize: r(15 * s.node_scale),
      promptBarWidth: r(560 * s.prompt_bar_scale),
      promptBorderRadius: s.prompt_bar_border_radius,
      hitRadius: s.hit_radius,
      magneticBallSize: s.magnetic_ball_size,
      promptFontSize: r(13 * s.prompt_bar_scale),
      nodeBorderRadius: s.node_border_radius,
      promptBtnIconSize: r(15 * s.prompt_bar_scale),
      promptBtnPadding: r(6 * s.prompt_bar_scale),
      promptBtnFontSize: r(12 * s.prompt_bar_scale),
      promptDropdownItemPadding: r(12 * s.prompt_bar_scale),
    },
    mapWidth,
    mapHeight: r((mapWidth * 2) / 3),
    addNodeMenuWidth: r(200 * s.add_node_panel_scale),
    addNodeMenuMinContent: r(48 * s.add_node_panel_scale),
    addNodeTitleFontSize: r(14 * s.add_node_panel_scale),
    addNodeFontSize: r(16 * s.add_node_panel_scale),
    addNodeIconBoxSize: r(38 * s.add_node_panel_scale),
    addNodeIconSize: r(18 * s.add_node_panel_scale),
    presetManagerWidth: Math.max(560, r(280 * s.preset_panel_scale) + 260),
    popupWidth: r(280 * s.asset_panel_scale),
    modalWidth: r(760 * s.shortcut_modal_scale),
    headerZoom,
    headerLeftPadding: r(
      (16 + Math.max(0, ((s.toolbar_btn_size + 16) * railZoom - s.logo_size * headerZoom) / 2)) / headerZoom,
    ),
    projectNameMaxWidth: r(320 / headerZoom),
    projectNameTextWidth: r(300 / headerZoom),
    projectNameLineHeight: r(24 / headerZoom),
    projectNameFontSize: r(13 / headerZoom),
    railZoom,
    bottomBlockZoom: density * goldenScale * s.bottom_toolbar_scale,
    agentButtonZoom: (density * 0.809 * s.copilot_btn_size) / 56,
    emptyStateZoom: s.empty_state_zoom,
  };
}

/** The three width sliders show a ratio of a base width. */
export const widthSliderBase = {
  left_sidebar_width: 300,
  right_sidebar_width: 400,
  settings_sidebar_width: 420,
} as const;

export function widthFromRatio(base: number, ratio: number): number {
  return roundHalfUp(base * ratio);
}
