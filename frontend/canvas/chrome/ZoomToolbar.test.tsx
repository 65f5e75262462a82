import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sliderFillPercent, ZoomToolbar } from './ZoomToolbar';

const labels = {
  minimap: '小地图',
  gridSnap: '对齐吸附',
  resetZoom: '重置缩放',
  fitScreen: '适合屏幕',
  darkCanvas: '画布色彩：深色',
  lightCanvas: '画布色彩：浅色',
  shortcuts: '快捷键',
};

afterEach(cleanup);

function Host({ scale, onScaleChange, onOpenShortcuts }: { scale: number; onScaleChange?: (s: number) => void; onOpenShortcuts?: () => void }) {
  const [theme, setTheme] = useState<'dark' | 'light'>('dark');
  const noop = () => undefined;
  return (
    <ZoomToolbar
      isLight={theme === 'light'}
      showMinimap={false}
      showGridSnap
      scale={scale}
      canvasTheme={theme}
      labels={labels}
      onToggleMinimap={noop}
      onToggleGridSnap={noop}
      onZoomOut={noop}
      onZoomIn={noop}
      onResetZoom={noop}
      onFitToScreen={noop}
      onToggleCanvasTheme={() => setTheme((t) => (t === 'dark' ? 'light' : 'dark'))}
      onOpenShortcuts={onOpenShortcuts ?? noop}
      onScaleChange={onScaleChange ?? noop}
    />
  );
}

describe('zoom toolbar', () => {
  it.each([
    [1, '100%', '100'],
    [0.456, '46%', '46'],
    [0.05, '5%', '10'],
  ])('at scale %s shows %s with the slider at %s', (scale, percent, slider) => {
    render(<Host scale={scale} />);
    expect(screen.getByTestId('canvas-zoom-percent').textContent).toBe(percent);
    expect((screen.getByTestId('canvas-zoom-slider') as HTMLInputElement).value).toBe(slider);
  });

  it('the slider at 250 asks for scale 2.5; the fill stays within 0..100', () => {
    const onScaleChange = vi.fn();
    render(<Host scale={1} onScaleChange={onScaleChange} />);
    fireEvent.change(screen.getByTestId('canvas-zoom-slider'), { target: { value: '250' } });
    expect(onScaleChange).toHaveBeenCalledWith(2.5);
    expect([0.05, 0.1, 5, 6].map(sliderFillPercent)).toEqual([0, 0, 100, 100]);
  });

  it('the theme button names the current theme and switches it; the help button opens the shortcuts', () => {
    const onOpenShortcuts = vi.fn();
    render(<Host scale={1} onOpenShortcuts={onOpenShortcuts} />);
    const theme = screen.getByTestId('canvas-theme-toggle');
    expect(theme.title).toBe('画布色彩：深色');
    fireEvent.click(theme);
    expect(theme.title).toBe('画布色彩：浅色');
    expect((screen.getByTestId('canvas-zoom-slider') as HTMLInputElement).className).toContain('light-slider');
    fireEvent.click(screen.getByTitle('快捷键'));
    expect(onOpenShortcuts).toHaveBeenCalledTimes(1);
  });
});
