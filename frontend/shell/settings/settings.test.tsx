import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useInterfaceSettingsPanel } from '../../canvas/chrome/useInterfaceSettings';
import { I18nProvider } from '../i18n/I18nProvider';
import { SettingsDrawer } from './SettingsDrawer';
import { SettingSlider, sliderFillPercent, floatingPanelBox } from './SettingsWidgets';

afterEach(cleanup);

describe('SettingSlider', () => {
  it.each([
    [-5, 0],
    [0.5, 50],
    [9, 100],
  ])('value %d on 0..1 fills %d %%', (value, percent) => {
    expect(sliderFillPercent(value, 0, 1)).toBe(percent);
  });

  it('reports the input value as a number and shows the caller text', () => {
    const onChange = vi.fn();
    render(<SettingSlider isLight label="L" displayValue="12px" min={0} max={40} step={2} value={12} onChange={onChange} />);
    fireEvent.change(screen.getByLabelText('L'), { target: { value: '20' } });
    expect(onChange).toHaveBeenCalledWith(20);
    expect(screen.getByText('12px')).toBeTruthy();
  });
});

describe('SettingsDrawer', () => {
  it('the overlay closes it, a click inside does not; the language menu starts closed each time', () => {
    const onClose = vi.fn();
    const drawer = () => (
      <I18nProvider>
        <SettingsDrawer isLight={false} width={320} models={[]} setModels={vi.fn()} projectModelPreferences={null} setProjectModelPreferences={vi.fn()} globalApiEndpoint="" globalApiKey="" showToast={vi.fn()} onClose={onClose} />
      </I18nProvider>
    );
    const { unmount } = render(drawer());
    expect(screen.getByTestId('settings-drawer').style.width).toBe('320px');
    fireEvent.click(screen.getByTestId('settings-drawer'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('language-selector').querySelector('button')!);
    unmount();
    render(drawer());
    expect(screen.queryByText('English')).toBeNull();
    fireEvent.click(screen.getByTestId('settings-drawer-overlay'));
    expect(onClose).toHaveBeenCalledOnce();
  });
});

describe('interface settings panel position', () => {
  it('opens at the canvas centre, drags past the window edge and reopens where it was left', () => {
    const { result } = renderHook(() => useInterfaceSettingsPanel(() => ({ x: 500, y: 400 })));
    act(() => result.current.openInterfaceSettings());
    expect(result.current.interfaceSettingsPosition).toEqual({ x: 500, y: 400 });
    act(() => result.current.startInterfaceSettingsDrag({ clientX: 10, clientY: 10 }));
    act(() => {
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: 5000, clientY: -900 }));
      window.dispatchEvent(new MouseEvent('mouseup'));
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: 0, clientY: 0 }));
    });
    expect(result.current.interfaceSettingsPosition).toEqual({ x: 5490, y: -510 });
    act(() => result.current.setIsInterfaceSettingsOpen(false));
    act(() => result.current.openInterfaceSettings());
    expect(result.current.interfaceSettingsPosition).toEqual({ x: 5490, y: -510 });
  });
});

describe('floatingPanelBox', () => {
  it.each([
    ['centred in a large window', 720, 450, { width: 1440, height: 900 }, { x: 720, y: 450, height: 640 }],
    ['a low window shortens it and centres it vertically', 720, 130, { width: 800, height: 600 }, { x: 604, y: 300, height: 568 }],
    ['dragged past the left edge', -200, 450, { width: 1440, height: 900 }, { x: 196, y: 450, height: 640 }],
  ])('%s', (_name, x, y, win, expected) => {
    expect(floatingPanelBox(x, y, win)).toEqual(expected);
  });
});
