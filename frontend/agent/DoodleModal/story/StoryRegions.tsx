// The story section of the right panel (upload, modes, story box, the three analyses and
// their lists) and the style, camera and shot pickers under it.
import { ChevronDown, Upload } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { placePopover, type PopoverPlacement } from '../../../nodes/controls/placement';
import { useStoryboard } from '../frame/scope';
import type { PresetMenu } from '../frame/state';
import { storyModes, storyPresetOptions, storyRecords } from './story';
import type { StoryOps } from './useStory';

type Ops = StoryOps;

const hiddenScrollBars = '[scrollbar-width:none] [&::-webkit-scrollbar]:hidden';

/** The board's gold accent. */
export const accentColor = (isLight: boolean) => (isLight ? '#9f7a2e' : '#c9a24d');

function usePanelLook() {
  const { host } = useStoryboard<Ops>();
  const light = host.isLight;
  return {
    light,
    accent: accentColor(light),
    field: light ? 'rgba(0,0,0,0.04)' : 'rgba(255,255,255,0.06)',
    fieldBorder: light ? 'rgba(0,0,0,0.1)' : 'rgba(255,255,255,0.1)',
    button: light ? 'rgba(0,0,0,0.05)' : 'rgba(255,255,255,0.08)',
    chosen: host.theme.chosen,
    chosenText: host.theme.chosenText,
    muted: light ? '#6f6f6f' : '#9a9a9a',
  };
}

function PanelButton({ children, onClick, title, chosen, testId, className = '' }: { children: ReactNode; onClick: () => void; title?: string; chosen?: boolean; testId?: string; className?: string }) {
  const look = usePanelLook();
  return (
    <button
      type="button"
      title={title}
      data-testid={testId}
      aria-pressed={chosen}
      className={`flex h-7 min-w-0 items-center justify-center gap-1 rounded-lg px-2 text-xs transition-opacity hover:opacity-80 ${className}`}
      style={{ background: chosen ? look.chosen : look.button, color: chosen ? look.chosenText : undefined }}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

function SegmentList() {
  const { s, ops } = useStoryboard<Ops>();
  const look = usePanelLook();
  const entries = storyRecords(s.storySegments);
  if (!entries.length) return null;
  return (
    <div className="flex flex-col gap-1.5" data-testid="storyboard-story-segments">
      {entries.map((segment) => {
        const active = segment.id === s.activeSegmentId;
        return (
          <div key={segment.id} className="rounded-lg border p-1.5" style={{ borderColor: active ? look.accent : look.fieldBorder, background: active ? look.field : 'transparent' }}>
            <button type="button" className="flex w-full items-center gap-2 text-left text-xs" aria-pressed={active} onClick={() => s.setActiveSegmentId(segment.id)}>
              <span className="min-w-0 flex-1 truncate font-medium">{segment.title}</span>
              <span className="shrink-0 tabular-nums" style={{ color: look.muted }}>
                {segment.durationSec}s
              </span>
            </button>
            {active && (
              <textarea
                aria-label={`${segment.title} 内容`}
                className="mt-1.5 h-[4.5em] w-full resize-none rounded-md border bg-transparent p-1.5 text-xs leading-[1.5] outline-none"
                style={{ borderColor: look.fieldBorder }}
                value={segment.content ?? ''}
                onChange={(e) => ops.editStorySegment(segment.id, e.target.value)}
              />
            )}
          </div>
        );
      })}
    </div>
  );
}

function AssetList() {
  const { s, ops } = useStoryboard<Ops>();
  const look = usePanelLook();
  const entries = storyRecords(s.extractedAssets);
  if (!entries.length) return null;
  return (
    <div className="flex flex-col gap-1" data-testid="storyboard-story-assets">
      {entries.map((asset) => (
        <div key={asset.id} className="flex items-center gap-1.5 rounded-lg border px-2 py-1" style={{ borderColor: asset.selected ? look.accent : look.fieldBorder }} title={asset.prompt}>
          <button type="button" className="min-w-0 flex-1 text-left" aria-pressed={asset.selected} onClick={() => ops.selectStoryAsset(asset.id)}>
            <div className="truncate text-xs font-medium">{asset.name}</div>
            <div className="text-[10px]" style={{ color: look.muted }}>
              {asset.type}
            </div>
          </button>
          <PanelButton onClick={() => ops.sendAssetPrompt(asset)} className="shrink-0">
            发送
          </PanelButton>
        </div>
      ))}
    </div>
  );
}

function ShotList() {
  const { s, ops } = useStoryboard<Ops>();
  const look = usePanelLook();
  const entries = storyRecords(s.storyboardRows);
  if (!entries.length) return null;
  return (
    <div className="flex flex-col gap-1" data-testid="storyboard-story-shots">
      <div className="text-xs font-semibold">影视分镜表</div>
      {entries.map((row) => (
        <button
          key={row.id}
          type="button"
          title="发送该镜头到提示词框"
          className="flex flex-col gap-0.5 rounded-lg border px-2 py-1.5 text-left text-xs transition-opacity hover:opacity-80"
          style={{ borderColor: look.fieldBorder }}
          onClick={() => ops.sendShotPrompt(row)}
        >
          <div className="flex w-full items-center justify-between gap-2">
            <span className="font-medium">镜头 {row.shotNo}</span>
            <span className="tabular-nums" style={{ color: look.muted }}>
              {row.time}
            </span>
          </div>
          <div className="line-clamp-2 w-full">{row.content}</div>
          <div className="w-full truncate text-[10px]" style={{ color: look.muted }}>
            {row.cameraAndLighting}
          </div>
        </button>
      ))}
    </div>
  );
}

export function StorySection() {
  const { s, ops } = useStoryboard<Ops>();
  const look = usePanelLook();
  const hasLists = storyRecords<object>(s.storySegments).length > 0 || storyRecords<object>(s.extractedAssets).length > 0 || storyRecords<object>(s.storyboardRows).length > 0;
  return (
    <section className="flex flex-col gap-2 p-3" data-testid="storyboard-story-section">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">剧情</h3>
        <PanelButton title="上传 txt / Word" testId="storyboard-story-upload" onClick={ops.pickStoryFile}>
          <Upload size={13} />
          上传
        </PanelButton>
      </div>
      <div className="grid grid-cols-3 gap-1">
        {storyModes.map((mode) => (
          <PanelButton key={mode.id} chosen={s.storyMode === mode.id} onClick={() => s.setStoryMode(mode.id)}>
            {mode.label}模式
          </PanelButton>
        ))}
      </div>
      <textarea
        data-testid="storyboard-story-text"
        className="h-[104px] w-full resize-none rounded-lg border p-2 text-xs leading-relaxed outline-none"
        style={{ background: look.field, borderColor: look.fieldBorder }}
        placeholder="上传或编辑剧情文本..."
        value={s.storyText}
        onChange={(e) => s.setStoryText(e.target.value)}
      />
      <div className="grid grid-cols-3 gap-1">
        <PanelButton onClick={ops.analyzeStoryEpisodes}>分析分集</PanelButton>
        <PanelButton onClick={ops.extractStoryAssets}>提取资产</PanelButton>
        <PanelButton onClick={ops.generateStoryboardRows}>生成分镜</PanelButton>
      </div>
      {hasLists && (
        <div className={`flex max-h-[40vh] min-h-[82px] flex-col gap-2 overflow-y-auto ${hiddenScrollBars}`} data-testid="storyboard-story-lists">
          <SegmentList />
          <AssetList />
          <ShotList />
        </div>
      )}
    </section>
  );
}

const menuWidth = 260;
const menuRowHeight = 32;

/** A menu under its button, drawn over the whole board so the panel never clips it. */
function PresetMenuPopover({ menu, anchor }: { menu: PresetMenu; anchor: RefObject<HTMLElement | null> }) {
  const { s, ops, host } = useStoryboard<Ops>();
  const [place, setPlace] = useState<PopoverPlacement | null>(null);
  const picker = storyPresetOptions.find((p) => p.id === menu)!;
  const current = menu === 'style' ? s.stylePreset : menu === 'camera' ? s.cameraPreset : s.shotPreset;
  useLayoutEffect(() => {
    const measure = () => {
      const el = anchor.current;
      if (el) setPlace(placePopover(el.getBoundingClientRect(), menuWidth, picker.options.length * menuRowHeight + 12, 'left'));
    };
    measure();
    // The panel scrolls under a fixed menu, so the menu follows its button.
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [anchor, picker.options.length]);
  if (!place) return null;
  const look = host.theme.popover;
  return createPortal(
    <div
      role="menu"
      data-testid={`storyboard-preset-menu-${menu}`}
      className={`overflow-y-auto rounded-xl border p-1 shadow-xl ${hiddenScrollBars}`}
      style={{ ...place, zIndex: 10030, background: look.background, borderColor: look.border, color: look.menuText }}
      onPointerDown={(e) => e.stopPropagation()}
      onWheel={(e) => e.stopPropagation()}
    >
      {picker.options.map((option) => {
        const chosen = option === current;
        return (
          <button
            key={option}
            type="button"
            role="menuitem"
            aria-checked={chosen}
            className="block w-full truncate rounded-lg px-2.5 py-1.5 text-left text-xs"
            style={{ background: chosen ? host.theme.chosen : 'transparent', color: chosen ? host.theme.chosenText : undefined }}
            onClick={() => ops.choosePreset(menu, option)}
          >
            {option}
          </button>
        );
      })}
    </div>,
    document.body,
  );
}

function PresetPicker({ menu, label, value }: { menu: PresetMenu; label: string; value: string }) {
  const { s, ops } = useStoryboard<Ops>();
  const look = usePanelLook();
  const anchor = useRef<HTMLButtonElement>(null);
  const open = s.openPresetMenu === menu;
  // The menu lives outside the panel, so it goes when the panel goes.
  const shown = open && s.sidePanels.right && !s.isReviewMode;
  return (
    <div className="min-w-0">
      <button
        ref={anchor}
        type="button"
        title={`${label}：${value}`}
        data-testid={`storyboard-preset-${menu}`}
        aria-expanded={open}
        className="flex h-8 w-full min-w-0 items-center gap-1 rounded-lg border px-2 text-xs"
        style={{ background: look.field, borderColor: open ? look.accent : look.fieldBorder }}
        onClick={() => ops.togglePresetMenu(menu)}
      >
        <span className="min-w-0 flex-1 truncate text-left">{value}</span>
        <ChevronDown size={12} className="shrink-0" />
      </button>
      {shown && <PresetMenuPopover menu={menu} anchor={anchor} />}
    </div>
  );
}

export function PresetPickers() {
  const { s } = useStoryboard<Ops>();
  const values: Record<PresetMenu, string> = { style: s.stylePreset, camera: s.cameraPreset, shot: s.shotPreset };
  return (
    <div className="grid grid-cols-3 gap-1.5 px-3 pb-3" data-testid="storyboard-preset-pickers">
      {storyPresetOptions.map((picker) => (
        <PresetPicker key={picker.id} menu={picker.id} label={picker.label} value={values[picker.id]} />
      ))}
    </div>
  );
}
