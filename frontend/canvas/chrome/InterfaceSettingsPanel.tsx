// The "界面设置" panel: four sections of sliders over the interface settings.
import type { MouseEvent as ReactMouseEvent } from 'react';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { FloatingSettingsPanel, SettingSlider, SettingsDivider, SettingsSectionTitle } from '../../shell/settings/SettingsWidgets';
import { widthFromRatio, widthSliderBase, type InterfaceSettings, type SettingName } from './interfaceSettings';

type Shown = 'percent' | 'px' | 'px1' | 'dec1' | 'x1' | 'ratio';

interface SliderRow {
  label: string;
  literal?: boolean;
  name: SettingName;
  min: number;
  max: number;
  step: number;
  shown: Shown;
}

const settingsSections: readonly { title: string; rows: readonly SliderRow[] }[] = [
  {
    title: 'canvasBg',
    rows: [
      { label: 'dotOpacityLabel', name: 'dot_opacity', min: 0, max: 0.5, step: 0.01, shown: 'percent' },
      { label: 'dotSpacingLabel', name: 'dot_spacing', min: 12, max: 48, step: 1, shown: 'px' },
      { label: 'dotSizeLabel', name: 'dot_size', min: 0.5, max: 4, step: 0.1, shown: 'px1' },
    ],
  },
  {
    title: 'interfaceUI',
    rows: [
      { label: 'logoSizeLabel', name: 'logo_size', min: 32, max: 160, step: 4, shown: 'px' },
      { label: 'toolbarBtnSizeLabel', name: 'toolbar_btn_size', min: 28, max: 56, step: 2, shown: 'px' },
      { label: 'bottomToolbarScaleLabel', name: 'bottom_toolbar_scale', min: 0.5, max: 2, step: 0.1, shown: 'dec1' },
      { label: 'copilotBtnSizeLabel', name: 'copilot_btn_size', min: 36, max: 80, step: 4, shown: 'px' },
      { label: 'emptyStateScaleLabel', name: 'empty_state_zoom', min: 0.3, max: 1, step: 0.05, shown: 'percent' },
    ],
  },
  {
    title: 'sidebarPanels',
    rows: [
      { label: 'projectNameScaleLabel', name: 'project_name_scale', min: 0.5, max: 2, step: 0.1, shown: 'x1' },
      { label: 'projectSidebarWidthLabel', name: 'left_sidebar_width', min: 0.85, max: 1.4, step: 0.05, shown: 'ratio' },
      { label: 'copilotSidebarWidthLabel', name: 'right_sidebar_width', min: 0.8, max: 1.4, step: 0.05, shown: 'ratio' },
      { label: 'settingsPanelWidthLabel', name: 'settings_sidebar_width', min: 0.7, max: 1.35, step: 0.05, shown: 'ratio' },
      { label: 'minimapScaleLabel', name: 'minimap_scale', min: 0.5, max: 2, step: 0.1, shown: 'dec1' },
      { label: 'addNodePanelScaleLabel', name: 'add_node_panel_scale', min: 0.5, max: 2, step: 0.1, shown: 'dec1' },
      { label: 'shortcutModalScaleLabel', name: 'shortcut_modal_scale', min: 0.5, max: 2, step: 0.1, shown: 'dec1' },
    ],
  },
  {
    title: 'nodePromptBallCategory',
    rows: [
      { label: 'nodeScaleLabel', name: 'node_scale', min: 0.5, max: 2, step: 0.1, shown: 'dec1' },
      { label: 'nodeBorderRadiusLabel', name: 'node_border_radius', min: 0, max: 40, step: 2, shown: 'px' },
      { label: 'promptBarScaleLabel', name: 'prompt_bar_scale', min: 0.5, max: 2, step: 0.1, shown: 'dec1' },
      { label: '编辑栏 · 圆角', literal: true, name: 'prompt_bar_border_radius', min: 0, max: 40, step: 2, shown: 'px' },
      { label: 'magneticBallSizeLabel', name: 'magnetic_ball_size', min: 8, max: 40, step: 1, shown: 'px' },
      { label: 'hitRadiusLabel', name: 'hit_radius', min: 20, max: 120, step: 1, shown: 'px' },
    ],
  },
];

const ratioBase = widthSliderBase as Partial<Record<SettingName, number>>;

/** The slider's value and its shown text for one setting. */
function sliderValue(row: Pick<SliderRow, 'name' | 'shown'>, settings: InterfaceSettings): { value: number; text: string } {
  const v = settings[row.name];
  const base = ratioBase[row.name];
  if (row.shown === 'ratio' && base) {
    const ratio = v / base;
    return { value: ratio, text: `${ratio.toFixed(2)}x` };
  }
  switch (row.shown) {
    case 'percent':
      return { value: v, text: `${Math.round(v * 100)}%` };
    case 'px':
      return { value: v, text: `${v}px` };
    case 'px1':
      return { value: v, text: `${v.toFixed(1)}px` };
    case 'x1':
      return { value: v, text: `${v.toFixed(1)}x` };
    default:
      return { value: v, text: v.toFixed(1) };
  }
}

interface InterfaceSettingsPanelProps {
  isLight: boolean;
  position: { x: number; y: number };
  settings: InterfaceSettings;
  setSetting: (name: SettingName, value: number) => void;
  onClose: () => void;
  onReset: (event: ReactMouseEvent) => void;
  onDragStart: (event: ReactMouseEvent) => void;
}

export function InterfaceSettingsPanel({ isLight, position, settings, setSetting, onClose, onReset, onDragStart }: InterfaceSettingsPanelProps) {
  const { t } = useI18n();
  return (
    <FloatingSettingsPanel
      isLight={isLight}
      x={position.x}
      y={position.y}
      title={t('interfaceSettings')}
      resetLabel={t('resetDefault')}
      onClose={onClose}
      onReset={onReset}
      onDragStart={onDragStart}
    >
      <div className="flex flex-col gap-0.5">
        {settingsSections.map((section, i) => (
          <div key={section.title}>
            {i > 0 ? <SettingsDivider isLight={isLight} /> : null}
            <SettingsSectionTitle isLight={isLight}>{t(section.title)}</SettingsSectionTitle>
            {section.rows.map((row) => {
              const { value, text } = sliderValue(row, settings);
              const base = ratioBase[row.name];
              return (
                <SettingSlider
                  key={row.name}
                  isLight={isLight}
                  label={row.literal ? row.label : t(row.label)}
                  displayValue={text}
                  min={row.min}
                  max={row.max}
                  step={row.step}
                  value={value}
                  onChange={(n) => setSetting(row.name, row.shown === 'ratio' && base ? widthFromRatio(base, n) : n)}
                />
              );
            })}
          </div>
        ))}
      </div>
    </FloatingSettingsPanel>
  );
}
