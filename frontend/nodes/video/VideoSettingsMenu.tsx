// The video settings button of the prompt bar and its menu: mode, ratio,
// resolution, duration, sound and moderation, each list from the model and route.
import { useEffect, useLayoutEffect, useRef, type CSSProperties, type ReactNode } from 'react';
import { ChevronDown, Layers } from 'lucide-react';
import { barButtonHandlers } from '../controls/barEvents';
import { MenuPanel } from '../controls/BarControls';
import type { PopoverPlacement } from '../controls/placement';
import {
  centredScrollLeft,
  durationChoicePatch,
  moderationChoicePatch,
  modeChoicePatch,
  ratioGlyphSize,
  resolutionChoicePatch,
  skipModerationNote,
  soundChoicePatch,
  videoSettingsSuffix,
  videoSettingsSummary,
  type VideoSettings,
} from './videoSettings';
import { videoGenerationModeLabel } from '../run/upstreamInputs';


function RatioGlyph({ ratio, box }: { ratio: string; box: [number, number] }) {
  const size = ratioGlyphSize(ratio, box[0], box[1]) ?? { width: 16, height: 10 };
  return <span aria-hidden className="inline-block shrink-0 rounded-[2px] border-[1.5px] border-current" style={{ width: size.width, height: size.height }} />;
}

interface VideoSettingsButtonProps {
  settings: VideoSettings;
  open: boolean;
  onToggle: (button: HTMLElement) => void;
  controlFont: number;
  controlRadius: number;
  isLight: boolean;
}

export function VideoSettingsButton({ settings, open, onToggle, controlFont, controlRadius, isLight }: VideoSettingsButtonProps) {
  const summary = videoSettingsSummary(settings);
  const active = isLight ? 'rgba(0,0,0,0.08)' : 'rgba(255,255,255,0.12)';
  return (
    <button
      type="button"
      data-testid="video-settings-button"
      title={summary}
      aria-expanded={open}
      className="inline-flex shrink-0 items-center gap-1.5 px-2 whitespace-nowrap"
      style={{ height: 28, fontSize: controlFont, borderRadius: controlRadius, background: open ? active : 'transparent' }}
      {...barButtonHandlers(onToggle)}
    >
      <RatioGlyph ratio={settings.aspectRatio} box={[18, 14]} />
      <span data-testid="video-settings-text" className="whitespace-pre">
        {`${videoGenerationModeLabel(settings.mode)} · ${settings.aspectRatio} · ${settings.resolution} · `}
        <span className="inline-block text-right tabular-nums" style={{ minWidth: '3ch' }}>{`${settings.duration}s`}</span>
        {videoSettingsSuffix(settings)}
      </span>
      <ChevronDown size={12} style={{ transform: open ? 'rotate(180deg)' : undefined, transition: 'transform 150ms' }} />
    </button>
  );
}

interface VideoSettingsMenuProps {
  settings: VideoSettings;
  requestModelId: string;
  placement: PopoverPlacement | undefined;
  /** Tooltip of the multi-reference button: the limit error, else the limit summary. */
  multiReferenceTitle: string;
  isLight: boolean;
  optionFont: number;
  onUpdate: (patch: Record<string, unknown>) => void;
  onRatio: (ratio: string) => void;
}

/** Turns a vertical wheel into sideways scrolling of the row. */
function useSidewaysWheel() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const row = ref.current;
    if (!row) return;
    const onWheel = (e: WheelEvent) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
      e.preventDefault();
      row.scrollLeft += e.deltaY;
    };
    row.addEventListener('wheel', onWheel, { passive: false });
    return () => row.removeEventListener('wheel', onWheel);
  }, []);
  return ref;
}

export function VideoSettingsMenu(props: VideoSettingsMenuProps) {
  const { settings: s, placement, isLight, optionFont, onUpdate } = props;
  const durationRow = useSidewaysWheel();
  const resolutionRow = useSidewaysWheel();

  // The chosen duration is centred in its row before the menu paints.
  const unplaced = placement === undefined;
  useLayoutEffect(() => {
    const row = durationRow.current;
    const button = row?.querySelector<HTMLElement>('[data-duration-selected="true"]');
    if (row && button) row.scrollLeft = centredScrollLeft(button.offsetLeft, button.offsetWidth, row.clientWidth);
  }, [s.duration, props.requestModelId, unplaced, durationRow]);

  const selected = isLight ? 'rgba(0,0,0,0.1)' : 'rgba(255,255,255,0.16)';
  const idle = isLight ? 'rgba(0,0,0,0.03)' : 'rgba(255,255,255,0.04)';
  const option = (on: boolean, extra: CSSProperties = {}): CSSProperties => ({
    background: on ? selected : idle,
    fontWeight: on ? 600 : 400,
    fontSize: optionFont + 1,
    borderRadius: 8,
    ...extra,
  });
  const section = (caption: string, body: ReactNode, testId?: string) => (
    <div className="mb-3 last:mb-0" data-testid={testId}>
      <div className="mb-1.5 text-[10px] tracking-wide opacity-60">{caption}</div>
      {body}
    </div>
  );
  const row = 'flex gap-1.5 overflow-x-auto overflow-y-hidden [scrollbar-width:none] [&::-webkit-scrollbar]:hidden';

  return (
    <MenuPanel placement={placement} isLight={isLight} testId="video-settings-menu">
      <div className="p-2">
      {section(
        '生成方式',
        <div className="grid grid-cols-2 gap-1.5">
          <button type="button" data-testid="video-mode-first-last" className="py-1.5" style={option(s.mode === 'first-last-frame')} onClick={() => onUpdate(modeChoicePatch('first-last-frame'))}>
            首尾帧
          </button>
          <button
            type="button"
            data-testid="video-mode-multi-reference"
            title={props.multiReferenceTitle}
            className="inline-flex items-center justify-center gap-1 py-1.5"
            style={option(s.mode === 'omni-reference')}
            onClick={() => onUpdate(modeChoicePatch('omni-reference'))}
          >
            <Layers size={12} />
            多参
          </button>
        </div>,
      )}
      {section(
        '比例',
        <div className={row}>
          {s.ratioOptions.map((ratio) => (
            <button
              key={ratio}
              type="button"
              data-ratio={ratio}
              className="flex shrink-0 flex-col items-center justify-center gap-1"
              style={option(ratio === s.aspectRatio, { height: 44, width: 'calc((100% - 12px) / 3)' })}
              onClick={() => props.onRatio(ratio)}
            >
              <RatioGlyph ratio={ratio} box={[18, 18]} />
              <span>{ratio}</span>
            </button>
          ))}
        </div>,
      )}
      {s.resolutionOptions.length > 1
        ? section(
            '清晰度',
            <div ref={resolutionRow} className={row}>
              {s.resolutionOptions.map((resolution) => (
                <button
                  key={resolution}
                  type="button"
                  className="shrink-0 py-1.5"
                  style={option(resolution === s.resolution, { width: 'calc((100% - 6px) / 2)' })}
                  onClick={() => onUpdate(resolutionChoicePatch(props.requestModelId, resolution, s.duration))}
                >
                  {resolution}
                </button>
              ))}
            </div>,
            'video-resolution-section',
          )
        : null}
      {section(
        '生成时长',
        <div ref={durationRow} data-testid="video-duration-options" className={`relative ${row}`}>
          {s.durationOptions.map((d) => (
            <button
              key={d}
              type="button"
              aria-pressed={d === s.duration}
              data-duration-selected={d === s.duration ? 'true' : 'false'}
              className="shrink-0 px-2 py-1.5 tabular-nums"
              style={option(d === s.duration, { minWidth: 44 })}
              onClick={() => onUpdate(durationChoicePatch(d))}
            >
              {`${d}s`}
            </button>
          ))}
        </div>,
      )}
      {s.audioModes.length > 1
        ? section(
            '生成音频',
            <div className="grid grid-cols-2 gap-1.5">
              {s.audioModes.map((mode) => (
                <button key={String(mode)} type="button" data-audio-mode={String(mode)} className="py-1.5" style={option(mode === s.generateAudio)} onClick={() => onUpdate(soundChoicePatch(mode))}>
                  {mode ? '开启' : '关闭'}
                </button>
              ))}
            </div>,
            'video-audio-section',
          )
        : null}
      {s.offersSkip
        ? section(
            '生成审核策略',
            <>
              <div className="grid grid-cols-2 gap-1.5">
                <button type="button" data-testid="video-moderation-default" className="py-1.5" style={option(s.moderation === 'default')} onClick={() => onUpdate(moderationChoicePatch('default'))}>
                  标准审核
                </button>
                <button type="button" data-testid="video-moderation-skip" className="py-1.5" style={option(s.moderation === 'skip')} onClick={() => onUpdate(moderationChoicePatch('skip'))}>
                  Skip
                </button>
              </div>
              {s.moderation === 'skip' ? <div className="mt-1.5 text-[10px] leading-snug opacity-70">{skipModerationNote}</div> : null}
            </>,
            'video-moderation-section',
          )
        : null}
      </div>
    </MenuPanel>
  );
}
