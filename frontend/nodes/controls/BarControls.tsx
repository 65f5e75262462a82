// The prompt bar's buttons and menus: model, image size, text colour, presets, the run
// button and the top row's tools. Menus are fixed panels in the document body.
import { ChevronDown, Loader2, Music, PencilLine, Play, RotateCw, Sparkles, Video } from 'lucide-react';
import type { CSSProperties, MouseEvent as ReactMouseEvent, ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { ModelConfig } from '../../generation/models/modelCatalog';
import type { PromptPreset } from '../../shell/presets/promptPresets';
import type { PopoverPlacement } from './placement';

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export function MenuPanel({ placement, isLight, zIndex = 10000, testId, children, className = '' }: { placement: PopoverPlacement | undefined; isLight: boolean; zIndex?: number; testId: string; children: ReactNode; className?: string }) {
  if (!placement) return null;
  const style: CSSProperties = {
    position: 'fixed',
    left: placement.left,
    top: placement.top,
    bottom: placement.bottom,
    width: placement.width,
    maxHeight: placement.maxHeight ?? 'min(244px, 70vh)',
    transformOrigin: placement.transformOrigin,
    zIndex,
    overscrollBehavior: 'contain',
  };
  return createPortal(
    <div
      data-dropdown=""
      data-testid={testId}
      className={`dropdown-menu overflow-y-auto rounded-2xl border p-1 shadow-2xl ${isLight ? 'border-black/10 bg-white text-neutral-900' : 'border-white/10 bg-neutral-900 text-neutral-100'} ${className}`}
      style={style}
      onMouseDown={stop}
      onPointerDown={stop}
      onClick={stop}
      onWheel={stop}
    >
      {children}
    </div>,
    document.body,
  );
}

export interface ControlLook {
  isLight: boolean;
  controlFont: number;
  optionFont: number;
  iconSize: number;
  padding: number;
  radius: number;
}

const buttonBase = (look: ControlLook, active = false) =>
  `flex h-8 items-center gap-1 whitespace-nowrap border ${look.isLight ? 'border-black/10' : 'border-white/10'} ${active ? (look.isLight ? 'bg-black/10' : 'bg-white/15') : look.isLight ? 'hover:bg-black/5' : 'hover:bg-white/10'}`;

export function kindIcon(nodeType: string, size: number) {
  if (nodeType === 'video') return <Video size={size} />;
  if (nodeType === 'audio') return <Music size={size} />;
  return <Sparkles size={size} />;
}

export function ModelButton({ look, nodeType, label, displayName, open, onClick }: { look: ControlLook; nodeType: string; label: string; displayName: string; open: boolean; onClick: (e: ReactMouseEvent<HTMLButtonElement>) => void }) {
  const nameWidth = nodeType === 'text' || nodeType === 'audio' ? { maxWidth: 108 } : undefined;
  const buttonWidth: CSSProperties = nodeType === 'image' ? { maxWidth: 156, minWidth: 0 } : nodeType === 'video' ? { width: Math.round((132 * look.controlFont) / 12) } : {};
  return (
    <div data-dropdown="" className="min-w-0">
      <button
        type="button"
        data-testid="canvas-node-model-button"
        title={label}
        className={buttonBase(look, open)}
        style={{ ...buttonWidth, borderRadius: look.radius, padding: `0 ${look.padding}px`, fontSize: look.controlFont }}
        onClick={(e) => {
          e.stopPropagation();
          onClick(e);
        }}
      >
        {kindIcon(nodeType, look.iconSize)}
        <span className="min-w-0 truncate" style={nameWidth}>
          {displayName}
        </span>
        <ChevronDown size={12} className={`flex-none transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
    </div>
  );
}

export function ModelMenu({ look, nodeType, models, chosenId, placement, onChoose }: { look: ControlLook; nodeType: string; models: readonly ModelConfig[]; chosenId?: string; placement: PopoverPlacement | undefined; onChoose: (model: ModelConfig) => void }) {
  return (
    <MenuPanel placement={placement} isLight={look.isLight} testId="canvas-node-model-menu">
      {models.map((m) => (
        <button
          key={m.id}
          type="button"
          data-model-id={m.id}
          aria-pressed={m.id === chosenId}
          className={`flex w-full items-center gap-2 rounded-xl text-left ${m.id === chosenId ? (look.isLight ? 'bg-black/10' : 'bg-white/15') : look.isLight ? 'hover:bg-black/5' : 'hover:bg-white/10'}`}
          style={{ padding: `${Math.max(8, look.padding)}px ${Math.max(10, look.padding + 2)}px`, fontSize: look.controlFont }}
          onClick={() => onChoose(m)}
        >
          {kindIcon(nodeType, look.iconSize)}
          <span className="min-w-0 truncate">{m.name}</span>
        </button>
      ))}
    </MenuPanel>
  );
}

function RatioBox({ ratio, maxW, maxH }: { ratio: string; maxW: number; maxH: number }) {
  const [w, h] = ratio.split(':').map(Number);
  const ok = w > 0 && h > 0;
  const k = ok ? Math.min(maxW / w, maxH / h) : 0;
  const width = ok ? Math.max(5, Math.round(w * k)) : 16;
  const height = ok ? Math.max(5, Math.round(h * k)) : 10;
  return <span className="inline-block flex-none rounded-[2px] border border-current opacity-80" style={{ width, height }} />;
}

export function SizeButton({ look, ratio, summary, open, onClick }: { look: ControlLook; ratio: string; summary: string; open: boolean; onClick: (e: ReactMouseEvent<HTMLButtonElement>) => void }) {
  return (
    <div data-dropdown="">
      <button
        type="button"
        data-testid="canvas-node-size-button"
        title={summary}
        className={buttonBase(look, open)}
        style={{ width: 150, minWidth: 132, borderRadius: look.radius, padding: `0 ${look.padding}px`, fontSize: look.controlFont }}
        onClick={(e) => {
          e.stopPropagation();
          onClick(e);
        }}
      >
        <RatioBox ratio={ratio} maxW={18} maxH={14} />
        <span className="min-w-0 flex-1 truncate text-left">{summary}</span>
        <ChevronDown size={12} className={`flex-none ${open ? 'rotate-180' : ''}`} />
      </button>
    </div>
  );
}

export function SizeMenu(props: {
  look: ControlLook;
  placement: PopoverPlacement | undefined;
  qualities?: readonly { value: string; label: string }[];
  quality?: string;
  resolutions: readonly string[];
  resolution: string;
  ratios: readonly string[];
  ratio: string;
  onQuality: (v: string) => void;
  onResolution: (v: string) => void;
  onRatio: (v: string) => void;
}) {
  const { look } = props;
  const cell = (active: boolean) => `rounded-lg px-2 py-1.5 text-center ${active ? (look.isLight ? 'bg-black/10 font-semibold' : 'bg-white/15 font-semibold') : look.isLight ? 'hover:bg-black/5' : 'hover:bg-white/10'}`;
  const columns = Math.min(5, Math.max(3, props.ratios.length));
  return (
    <MenuPanel placement={props.placement} isLight={look.isLight} testId="canvas-node-size-menu" className="flex flex-col gap-2 p-2">
      {props.qualities?.length ? (
        <div className="grid grid-cols-3 gap-1" style={{ fontSize: look.optionFont + 1 }}>
          {props.qualities.map((q) => (
            <button key={q.value} type="button" aria-pressed={q.value === props.quality} className={cell(q.value === props.quality)} onClick={() => props.onQuality(q.value)}>
              {q.label}
            </button>
          ))}
        </div>
      ) : null}
      <div className="grid grid-cols-3 gap-1" style={{ fontSize: look.optionFont + 1 }}>
        {props.resolutions.map((r) => (
          <button key={r} type="button" aria-pressed={r === props.resolution} className={cell(r === props.resolution)} onClick={() => props.onResolution(r)}>
            {r}
          </button>
        ))}
      </div>
      <div className="grid gap-1" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, fontSize: look.optionFont }}>
        {props.ratios.map((r) => (
          <button key={r} type="button" data-ratio={r} aria-pressed={r === props.ratio} className={`flex h-[38px] flex-col items-center justify-center gap-0.5 ${cell(r === props.ratio)}`} onClick={() => props.onRatio(r)}>
            <RatioBox ratio={r} maxW={18} maxH={18} />
            <span>{r}</span>
          </button>
        ))}
      </div>
    </MenuPanel>
  );
}

const quickColors = ['#ffffff', '#f5f5f4', '#fef3c7', '#dcfce7', '#dbeafe', '#ede9fe', '#fce7f3', '#1c1c1c', '#1e293b', '#7c2d12', '#14532d', '#1e3a5f'] as const;

export function ColorButton({ look, color, open, onClick }: { look: ControlLook; color: string; open: boolean; onClick: (e: ReactMouseEvent<HTMLButtonElement>) => void }) {
  return (
    <div data-dropdown="">
      <button
        type="button"
        data-testid="canvas-node-color-button"
        title="选择文字颜色"
        aria-label="选择文字颜色"
        className={`flex h-8 w-8 items-center justify-center border ${look.isLight ? 'border-black/10' : 'border-white/10'} ${open ? 'ring-2 ring-sky-400/50' : ''}`}
        style={{ borderRadius: look.radius }}
        onClick={(e) => {
          e.stopPropagation();
          onClick(e);
        }}
      >
        <span className="h-5 w-5 rounded-full border border-black/20" style={{ background: color }} />
      </button>
    </div>
  );
}

export function ColorMenu({ look, placement, color, t, onCustom, onQuick }: { look: ControlLook; placement: PopoverPlacement | undefined; color: string; t: (k: string) => string; onCustom: (c: string) => void; onQuick: (c: string) => void }) {
  return (
    <MenuPanel placement={placement} isLight={look.isLight} testId="canvas-node-color-menu" className="p-2">
      <div className="mb-1 text-[11px] opacity-60">{t('customColor')}</div>
      <input type="color" aria-label={t('customColor')} value={color} className="mb-2 h-7 w-full cursor-pointer" onChange={(e) => onCustom(e.target.value)} />
      <div className="mb-1 text-[11px] opacity-60">{t('quickColor')}</div>
      <div className="grid grid-cols-6 gap-1.5">
        {quickColors.map((c) => (
          <button key={c} type="button" aria-label={c} title={c} className="h-5 w-5 rounded-full border border-black/20" style={{ background: c }} onClick={() => onQuick(c)} />
        ))}
      </div>
    </MenuPanel>
  );
}

export function PresetMenu({ look, placement, presets, t, onChoose, onManage }: { look: ControlLook; placement: PopoverPlacement | undefined; presets: readonly PromptPreset[]; t: (k: string) => string; onChoose: (p: PromptPreset) => void; onManage: (rect: DOMRect) => void }) {
  const row = `block w-full rounded-xl px-2.5 py-1.5 text-left ${look.isLight ? 'hover:bg-black/5' : 'hover:bg-white/10'}`;
  return (
    <MenuPanel placement={placement} isLight={look.isLight} testId="prompt-preset-list">
      {presets.map((p) => (
        <button key={p.id} type="button" className={row} onClick={() => onChoose(p)}>
          <div className="truncate font-medium" style={{ fontSize: look.controlFont }}>
            {p.name}
          </div>
          <div className="truncate text-[11px] opacity-60">{p.content}</div>
        </button>
      ))}
      <div className={`my-1 h-px ${look.isLight ? 'bg-black/10' : 'bg-white/10'}`} />
      <button type="button" className={`${row} flex items-center gap-2`} style={{ fontSize: look.controlFont }} onClick={(e) => onManage(e.currentTarget.getBoundingClientRect())}>
        <PencilLine size={look.iconSize} />
        {t('presetManage')}
      </button>
    </MenuPanel>
  );
}

type RunButtonState = 'busy' | 'attention' | 'idle';

export function RunButton({ look, state, label, onRun, onResume }: { look: ControlLook; state: RunButtonState; label: string; onRun: () => void; onResume?: () => void }) {
  const busy = state === 'busy';
  const attention = state === 'attention';
  const idleColors = look.isLight ? { background: '#cccccc', color: '#1a1a1a' } : { background: '#555555', color: '#ffffff' };
  return (
    <button
      type="button"
      data-testid="canvas-node-generate"
      data-generation-state={busy ? 'processing' : attention ? 'attention' : 'idle'}
      aria-busy={busy}
      aria-label={busy ? '生成任务已提交，处理中' : attention ? '继续查询原任务' : label}
      title={busy ? '生成任务已提交，处理中；不会重复提交' : attention ? '继续查询原任务，不会重新提交或重复扣点' : label}
      disabled={busy}
      className={`flex h-8 min-w-8 items-center justify-center gap-1 rounded-full ${busy ? 'cursor-wait opacity-45' : ''} ${attention ? 'min-w-[72px] ring-2 ring-amber-400/60' : ''}`}
      style={{ padding: `0 ${Math.max(7, look.padding)}px`, ...(attention ? { background: '#b45309', color: '#ffffff' } : idleColors) }}
      onMouseDown={stop}
      onClick={(e) => {
        e.stopPropagation();
        if (busy) return;
        if (attention) onResume?.();
        else onRun();
      }}
    >
      {busy ? <Loader2 size={look.iconSize + 1} className="animate-spin" /> : attention ? (
        <>
          <RotateCw size={look.iconSize} />
          <span className="text-[10px]">继续查询</span>
        </>
      ) : (
        <Play size={look.iconSize + 1} />
      )}
    </button>
  );
}

export function ToolButton({ look, testId, title, label, active, disabled, onClick, children, square = true }: { look: ControlLook; testId: string; title: string; label?: string; active?: boolean; disabled?: boolean; onClick: (e: ReactMouseEvent<HTMLButtonElement>) => void; children: ReactNode; square?: boolean }) {
  return (
    <button
      type="button"
      data-testid={testId}
      title={title}
      aria-label={label ?? title}
      aria-pressed={active}
      disabled={disabled}
      className={`flex h-7 flex-none items-center justify-center gap-1 text-[10px] ${square ? 'w-7' : 'px-2'} ${disabled ? 'cursor-wait opacity-60' : ''} ${active ? (look.isLight ? 'bg-black/10' : 'bg-white/15') : look.isLight ? 'hover:bg-black/5' : 'hover:bg-white/10'}`}
      style={{ borderRadius: look.radius }}
      onMouseDown={stop}
      onClick={(e) => {
        e.stopPropagation();
        onClick(e);
      }}
    >
      {children}
    </button>
  );
}

