import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { I18nProvider } from '../../shell/i18n/I18nProvider';
import { readUiPreferences, writeUiPreferences } from '../../shell/uiPreferences';
import { settingKey, settingNames, uiDefaultsVersion, uiDefaultsVersionKey } from './interfaceSettings';
import { InterfaceSettingsPanel } from './InterfaceSettingsPanel';
import { useInterfaceSettings, type InterfaceSettingsState } from './useInterfaceSettings';

let state: InterfaceSettingsState;

function Harness() {
  return (
    <I18nProvider>
      <Panel />
    </I18nProvider>
  );
}

function Panel() {
  state = useInterfaceSettings();
  return (
    <InterfaceSettingsPanel
      isLight={state.isLight}
      position={{ x: 100, y: 100 }}
      settings={state.settings}
      setSetting={state.setSetting}
      onClose={() => undefined}
      onReset={state.resetInterfaceSettings}
      onDragStart={() => undefined}
    />
  );
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('interface settings storage', () => {
  it('first start applies the defaults revision and stores all 27 keys', () => {
    render(<Harness />);
    expect(localStorage.getItem(uiDefaultsVersionKey)).toBe(uiDefaultsVersion);
    for (const name of settingNames) expect(localStorage.getItem(settingKey(name))).not.toBeNull();
    expect(state.settings.settings_sidebar_width).toBe(320);
    expect(localStorage.getItem(settingKey('dot_opacity'))).toBe('0.1');
    expect(readUiPreferences().panelSizes.settingsSidebar).toBe(320);
  });

  it('with the marker current, stored values survive; an old marker restores the defaults', () => {
    localStorage.setItem(uiDefaultsVersionKey, uiDefaultsVersion);
    localStorage.setItem(settingKey('node_scale'), '1.5');
    localStorage.setItem(settingKey('popup_padding'), '12');
    render(<Harness />);
    expect(state.sizes.sizeConfig.nodeWidth).toBe(480);
    cleanup();
    localStorage.setItem(uiDefaultsVersionKey, 'old');
    render(<Harness />);
    expect(state.settings.node_scale).toBe(1);
    expect(state.settings.popup_padding).toBe(12);
  });

  it('a slider stores at once; width sliders set round(base × ratio); reset removes the keys', () => {
    writeUiPreferences({ theme: 'light' });
    render(<Harness />);
    fireEvent.change(screen.getByLabelText('节点 · 缩放'), { target: { value: '1.5' } });
    expect(localStorage.getItem(settingKey('node_scale'))).toBe('1.5');
    fireEvent.change(screen.getByLabelText('项目侧边栏 · 缩放'), { target: { value: '0.85' } });
    expect(state.settings.left_sidebar_width).toBe(255);
    expect(readUiPreferences().panelSizes.leftSidebar).toBe(255);
    expect(screen.getByText('0.76x')).toBeTruthy();
    fireEvent.click(screen.getByText('重置默认'));
    expect(state.settings.node_scale).toBe(1);
    expect(localStorage.getItem(uiDefaultsVersionKey)).toBeNull();
    expect(readUiPreferences().theme).toBe('light');
    act(() => state.toggleCanvasTheme());
    expect(readUiPreferences().theme).toBe('dark');
  });
});
