// The zoom toolbar of the bottom-left block: minimap and snapping toggles, zoom
// steps with the slider and percentage, fit, canvas theme and shortcut help.
import { CircleHelp, Magnet, Map as MapIcon, Maximize2, Palette, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';

interface ZoomToolbarLabels {
  minimap: string;
  gridSnap: string;
  resetZoom: string;
  fitScreen: string;
  darkCanvas: string;
  lightCanvas: string;
  shortcuts: string;
}

interface ZoomToolbarProps {
  isLight: boolean;
  showMinimap: boolean;
  showGridSnap: boolean;
  scale: number;
  canvasTheme: 'dark' | 'light';
  labels: ZoomToolbarLabels;
  onToggleMinimap: () => void;
  onToggleGridSnap: () => void;
  onZoomOut: () => void;
  onZoomIn: () => void;
  onResetZoom: () => void;
  onFitToScreen: () => void;
  onToggleCanvasTheme: () => void;
  onOpenShortcuts: () => void;
  onScaleChange: (scale: number) => void;
}

const ease = '150ms cubic-bezier(0.4, 0, 0.2, 1)';

/** Slider fill in percent: 10 % .. 500 % maps to 0 .. 100, held inside. */
export const sliderFillPercent = (scale: number) => Math.min(100, Math.max(0, ((scale * 100 - 10) / 490) * 100));
const zoomPercent = (scale: number) => Math.round(scale * 100);
const themeButtonTitle = (theme: 'dark' | 'light', labels: Pick<ZoomToolbarLabels, 'darkCanvas' | 'lightCanvas'>) =>
  theme === 'dark' ? labels.darkCanvas : labels.lightCanvas;

function IconButton(p: { icon: LucideIcon; title: string; testId: string; color: string; background: string; onClick: () => void; pressed?: boolean }) {
  const Icon = p.icon;
  return (
    <button
      type="button"
      title={p.title}
      aria-label={p.title}
      aria-pressed={p.pressed}
      data-testid={p.testId}
      className="flex items-center justify-center"
      style={{ width: 28, height: 28, borderRadius: 10, color: p.color, background: p.background, transition: `all ${ease}` }}
      onClick={p.onClick}
    >
      <Icon size={14} />
    </button>
  );
}

const Divider = () => <div style={{ width: 1, height: 16, margin: '0 2px', background: 'rgba(255,255,255,0.05)' }} />;

export function ZoomToolbar(p: ZoomToolbarProps) {
  const light = p.isLight;
  const toggleColors = (on: boolean) =>
    on
      ? { color: light ? '#333' : '#d4d4d8', background: light ? 'rgba(0,0,0,0.08)' : 'rgba(255,255,255,0.1)' }
      : { color: light ? '#666' : '#71717a', background: 'transparent' };
  const hover = light ? 'hover:text-black' : 'hover:text-white';
  const fill = sliderFillPercent(p.scale);
  const stepButton = (text: string, label: string, testId: string, onClick: () => void): ReactNode => (
    <button
      type="button"
      title={label}
      aria-label={label}
      data-testid={testId}
      className={hover}
      style={{ margin: '0 4px', fontWeight: 500, transition: `color ${ease}` }}
      onClick={onClick}
    >
      {text}
    </button>
  );
  return (
    <div
      data-testid="zoom-toolbar"
      data-canvas-chrome=""
      className="flex items-center"
      style={{
        background: light ? '#fff' : '#1a1a1a',
        border: `1px solid ${light ? 'rgba(0,0,0,0.05)' : 'rgba(255,255,255,0.05)'}`,
        borderRadius: 14,
        padding: 6,
        boxShadow: '0 10px 15px -3px rgba(0,0,0,0.1), 0 4px 6px -4px rgba(0,0,0,0.1)',
        color: light ? '#555' : '#888',
      }}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <IconButton icon={MapIcon} title={p.labels.minimap} testId="canvas-minimap-toggle" pressed={p.showMinimap} {...toggleColors(p.showMinimap)} onClick={p.onToggleMinimap} />
      <IconButton icon={Magnet} title={p.labels.gridSnap} testId="canvas-grid-snap" pressed={p.showGridSnap} {...toggleColors(p.showGridSnap)} onClick={p.onToggleGridSnap} />
      <Divider />
      <div className="flex items-center" style={{ padding: '0 4px' }}>
        {stepButton('-', '缩小画布', 'canvas-zoom-out', p.onZoomOut)}
        <input
          type="range"
          min={10}
          max={500}
          step={1}
          value={zoomPercent(p.scale)}
          aria-label="画布缩放"
          title="画布缩放"
          data-testid="canvas-zoom-slider"
          className={`cursor-pointer appearance-none rounded-full ${light ? 'light-slider' : ''}`}
          style={{
            width: 64,
            height: 4,
            accentColor: light ? '#333' : '#888',
            background: `linear-gradient(to right, ${light ? '#aaa' : '#888'} ${fill}%, ${light ? 'rgba(0,0,0,0.1)' : 'rgba(255,255,255,0.1)'} ${fill}%)`,
          }}
          onChange={(e) => p.onScaleChange(Math.round(Number(e.target.value)) / 100)}
        />
        {stepButton('+', '放大画布', 'canvas-zoom-in', p.onZoomIn)}
        <button
          type="button"
          title={p.labels.resetZoom}
          data-testid="canvas-zoom-percent"
          className={`cursor-pointer text-right tabular-nums ${hover}`}
          style={{ fontSize: 10, marginLeft: 4, width: 32, transition: `color ${ease}` }}
          onClick={p.onResetZoom}
        >
          {zoomPercent(p.scale)}%
        </button>
      </div>
      <Divider />
      <IconButton icon={Maximize2} title={p.labels.fitScreen} testId="canvas-zoom-fit" color="#71717a" background="transparent" onClick={p.onFitToScreen} />
      <IconButton
        icon={Palette}
        title={themeButtonTitle(p.canvasTheme, p.labels)}
        testId="canvas-theme-toggle"
        color="#71717a"
        background="transparent"
        onClick={p.onToggleCanvasTheme}
      />
      <Divider />
      <IconButton icon={CircleHelp} title={p.labels.shortcuts} testId="canvas-shortcuts" color="#71717a" background="transparent" onClick={p.onOpenShortcuts} />
    </div>
  );
}
