// The audio controls of the prompt bar's bottom row, after the model control:
// voice and speed for speech, transform, start time, stem type and styles for music.
import type { CSSProperties } from 'react';
import { ChevronDown } from 'lucide-react';
import type { NodeRecordLike } from '../api/fields';
import { barButtonHandlers, stopEvent as stop } from '../controls/barEvents';
import {
  audioControlsFor,
  continueAtPatch,
  continueAtShown,
  speedLabel,
  speedPatch,
  speedSliderStyle,
  styleSummaryLabel,
  transformLabels,
  voiceButtonLabel,
  type AudioSettings,
} from './audioSettings';

export type AudioMenuKind = 'voice' | 'transform' | 'style' | 'negativeStyle';

interface AudioControlsProps {
  node: NodeRecordLike;
  settings: AudioSettings;
  transformsSource: boolean;
  /** The audio menu kind now showing, if any. */
  openKind: AudioMenuKind | null;
  onToggleMenu: (kind: AudioMenuKind, button: HTMLElement) => void;
  onUpdate: (patch: Record<string, unknown>) => void;
  controlFont: number;
  controlRadius: number;
  isLight: boolean;
}

export function AudioControls(props: AudioControlsProps) {
  const { node, settings, openKind, controlFont, controlRadius, isLight, onUpdate } = props;
  const active = isLight ? 'rgba(0,0,0,0.08)' : 'rgba(255,255,255,0.12)';
  const base: CSSProperties = { height: 28, fontSize: controlFont, borderRadius: controlRadius };
  const chevron = (open: boolean) => <ChevronDown size={12} className="shrink-0" style={{ transform: open ? 'rotate(180deg)' : undefined, transition: 'transform 150ms' }} />;
  const menuButton = (kind: AudioMenuKind, testId: string | undefined, label: string, text: string, style: CSSProperties) => (
    <button
      key={kind}
      type="button"
      data-testid={testId}
      aria-label={label}
      aria-expanded={openKind === kind}
      className="inline-flex shrink-0 items-center justify-between gap-1 px-2 whitespace-nowrap"
      style={{ ...base, ...style, background: openKind === kind ? active : 'transparent' }}
      {...barButtonHandlers((button) => props.onToggleMenu(kind, button))}
    >
      {text}
      {chevron(openKind === kind)}
    </button>
  );

  return (
    <>
      {audioControlsFor(settings, props.transformsSource).map((control) => {
        switch (control) {
          case 'voice':
            return (
              <button
                key="voice"
                type="button"
                data-testid="canvas-audio-voice-control"
                aria-label="音色"
                aria-expanded={openKind === 'voice'}
                className="inline-flex min-w-0 shrink items-center gap-1 px-2"
                style={{ ...base, maxWidth: 140, background: openKind === 'voice' ? active : 'transparent' }}
                {...barButtonHandlers((button) => props.onToggleMenu('voice', button))}
              >
                <span className="shrink-0 opacity-60">音色</span>
                <span className="truncate">{voiceButtonLabel(node, settings)}</span>
                {chevron(openKind === 'voice')}
              </button>
            );
          case 'speed': {
            const { min, max, step } = settings.capability.speedRange;
            return (
              <label key="speed" data-testid="canvas-audio-speed-control" className="inline-flex shrink-0 items-center gap-1.5 px-1.5" style={{ ...base, minWidth: 124, maxWidth: 150 }}>
                <span className="shrink-0 opacity-60">语速</span>
                <input
                  type="range"
                  className="audio-speed-slider min-w-0 flex-1"
                  aria-label="语音速度"
                  min={min}
                  max={max}
                  step={step}
                  value={settings.effectiveSpeechSpeed}
                  style={speedSliderStyle(settings.speechSpeedPercent, isLight) as CSSProperties}
                  onMouseDown={stop}
                  onPointerDown={stop}
                  onClick={stop}
                  onChange={(e) => onUpdate(speedPatch(e.currentTarget.value))}
                />
                <span className="shrink-0 tabular-nums">{speedLabel(settings.effectiveSpeechSpeed)}</span>
              </label>
            );
          }
          case 'transform':
            return menuButton('transform', 'canvas-audio-transform-control', '下游音频处理方式', transformLabels[settings.effectiveTransformAction], { width: 86 });
          case 'continueAt':
            return (
              <label key="continueAt" data-testid="canvas-audio-continue-at" title="从源歌曲的指定时间点开始续写" className="inline-flex shrink-0 items-center gap-1 px-1" style={base} onMouseDown={stop} onPointerDown={stop} onClick={stop}>
                <span>从</span>
                <input
                  type="number"
                  aria-label="续写开始秒数"
                  min={1}
                  max={600}
                  step={1}
                  value={continueAtShown(node.audioContinueAt)}
                  className="rounded bg-transparent px-1 text-center tabular-nums outline-none"
                  style={{ width: 44, height: 22, border: `1px solid ${isLight ? 'rgba(0,0,0,0.12)' : 'rgba(255,255,255,0.16)'}` }}
                  onKeyDown={stop}
                  onChange={(e) => onUpdate(continueAtPatch(e.currentTarget.value))}
                />
                <span>秒续写</span>
              </label>
            );
          case 'stemType':
            return (
              <span key="stemType" data-testid="canvas-audio-stem-type" title="当前已验证的人声分轨类型" className="inline-flex shrink-0 items-center px-2" style={{ ...base, background: active }}>
                人声轨
              </span>
            );
          case 'style':
            return menuButton('style', 'canvas-audio-style-control', '音乐风格', styleSummaryLabel(settings.styleTags, '风格'), { width: 92 });
          case 'negativeStyle':
            return menuButton('negativeStyle', 'canvas-audio-negative-style-control', '排除元素', styleSummaryLabel(settings.negativeStyleTags, '排除'), { width: 92 });
        }
      })}
    </>
  );
}
