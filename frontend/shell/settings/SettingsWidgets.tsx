// Rows of the floating interface settings panel and the panel itself.
import { useEffect, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';

export interface FloatingSettingsPanelProps {
  isLight: boolean;
  x: number;
  y: number;
  title: string;
  resetLabel: string;
  children?: ReactNode;
  onClose: () => void;
  onReset: (event: ReactMouseEvent) => void;
  onDragStart: (event: ReactMouseEvent) => void;
}

const panelWidth = 360;
const panelHeight = 640;
const panelMargin = 16;

/** The panel's centre and height held inside the window (16 px margin): a small window
 * shortens the panel (its list scrolls), a drag or a resize never puts it off-screen. */
export function floatingPanelBox(x: number, y: number, win: { width: number; height: number } | null) {
  if (!win) return { x, y, height: panelHeight };
  const height = Math.max(120, Math.min(panelHeight, win.height - 2 * panelMargin));
  const clamp = (v: number, half: number, size: number) => Math.max(panelMargin + half, Math.min(v, size - panelMargin - half));
  return { x: clamp(x, panelWidth / 2, win.width), y: clamp(y, height / 2, win.height), height };
}

function useWindowSize(): { width: number; height: number } | null {
  const read = () => (typeof window === 'undefined' ? null : { width: window.innerWidth, height: window.innerHeight });
  const [size, setSize] = useState(read);
  useEffect(() => {
    const onResize = () => setSize(read());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}

export function FloatingSettingsPanel({
  isLight,
  x,
  y,
  title,
  resetLabel,
  children,
  onClose,
  onReset,
  onDragStart,
}: FloatingSettingsPanelProps) {
  const line = isLight ? 'rgba(0,0,0,0.06)' : 'rgba(255,255,255,0.06)';
  const box = floatingPanelBox(x, y, useWindowSize());
  const panel = (
    <div
      className="fixed z-[10000]"
      style={{ left: box.x, top: box.y, transform: 'translate(-50%, -50%)' }}
      data-testid="floating-settings-panel"
    >
      <div
        className={`relative flex flex-col overflow-hidden rounded-2xl border shadow-2xl ${
          isLight ? 'border-black/8 bg-white' : 'border-white/8 bg-[#1c1c1e]'
        }`}
        style={{ width: panelWidth, height: box.height }}
      >
        <div className="absolute top-0 bottom-0 left-0 w-3 cursor-move" onMouseDown={onDragStart} data-testid="settings-drag-strip" />
        <div
          className="flex shrink-0 cursor-move items-center justify-between select-none"
          style={{ padding: '16px 20px', borderBottom: `1px solid ${line}` }}
          onMouseDown={onDragStart}
        >
          <span className="text-[13px] font-semibold" style={{ color: isLight ? '#333' : '#eee' }}>
            {title}
          </span>
          <button
            type="button"
            aria-label="close"
            className="flex h-6 w-6 items-center justify-center rounded-md"
            style={{ color: isLight ? '#999' : '#666' }}
            onMouseDown={(e) => e.stopPropagation()}
            onClick={onClose}
          >
            <X size={14} />
          </button>
        </div>
        <div className="settings-scroll-area flex-1 overflow-y-auto scroll-smooth" style={{ padding: 20 }}>
          <div className="flex flex-col">{children}</div>
          <div className="mt-4 pt-4" style={{ borderTop: `1px solid ${line}` }}>
            <button
              type="button"
              className={`w-full rounded-lg py-2 text-[11px] font-medium transition-colors active:scale-[0.97] ${
                isLight
                  ? 'bg-black/[0.04] text-[#888] hover:bg-black/[0.08]'
                  : 'bg-white/[0.06] text-[#aaa] hover:bg-white/[0.1]'
              }`}
              onClick={onReset}
            >
              {resetLabel}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
  return typeof document === 'undefined' ? panel : createPortal(panel, document.body);
}

export interface SettingSliderProps {
  isLight: boolean;
  label: string;
  displayValue: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (value: number) => void;
}

/** Filled share of a slider's track in percent, held to 0..100. */
export function sliderFillPercent(value: number, min: number, max: number): number {
  const p = max === min ? 0 : ((value - min) / (max - min)) * 100;
  return Math.max(0, Math.min(100, Number.isFinite(p) ? p : 0));
}

export function SettingSlider({ isLight, label, displayValue, min, max, step, value, onChange }: SettingSliderProps) {
  const p = sliderFillPercent(value, min, max);
  const fill = isLight ? '#a1a1aa' : '#52525b';
  const empty = isLight ? 'rgba(0,0,0,0.1)' : 'rgba(255,255,255,0.1)';
  return (
    <div className="flex flex-col gap-2 py-1.5">
      <div className="flex items-center justify-between">
        <span className="text-[10px] text-[#a1a1aa]">{label}</span>
        <span className="font-mono text-[10px] text-[#71717a]">{displayValue}</span>
      </div>
      <input
        type="range"
        aria-label={label}
        className={`h-1 w-full cursor-pointer appearance-none rounded-full ${isLight ? 'light-slider' : ''}`}
        style={{ background: `linear-gradient(to right, ${fill} 0%, ${fill} ${p}%, ${empty} ${p}%, ${empty} 100%)` }}
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.currentTarget.value))}
      />
    </div>
  );
}

export function SettingsSectionTitle({ isLight, children }: { isLight: boolean; children?: ReactNode }) {
  return (
    <div className="mb-3 text-[11px] font-semibold tracking-wider uppercase" style={{ color: isLight ? '#999' : '#666' }}>
      {children}
    </div>
  );
}

export function SettingsDivider({ isLight }: { isLight: boolean }) {
  return <div className="my-3" style={{ borderTop: `1px solid ${isLight ? 'rgba(0,0,0,0.06)' : 'rgba(255,255,255,0.06)'}` }} />;
}
