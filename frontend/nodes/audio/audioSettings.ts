// The audio settings an audio node derives from its record and chosen model on
// every render, and the values its prompt-bar controls show and store. Pure.
import { audioCapabilityFor, clampSpeechSpeed, type AudioCapability, type AudioVoice } from '../../generation/audioWorkbench/audioPresets';
import { clampContinueAt, type NodeRecordLike } from '../api/fields';

type AudioTransformAction = 'extend' | 'cover' | 'stems';

const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** Tags split at "," and "，", trimmed, empty pieces and later repeats dropped. */
export function splitStyleTags(text: unknown): string[] {
  const out: string[] = [];
  for (const piece of str(text).split(/[,，]/)) {
    const tag = piece.trim();
    if (tag && !out.includes(tag)) out.push(tag);
  }
  return out;
}

/** "风格" for none, the tag for one, "流行 +2" for three. */
export function styleSummaryLabel(tags: readonly string[], fallback: string): string {
  if (tags.length === 0) return fallback;
  return tags.length === 1 ? tags[0] : `${tags[0]} +${tags.length - 1}`;
}

/** An audio node with an upstream audio node (types of its incoming edges' sources) and a source task: it transforms that song. */
export function hasAudioTransformSource(node: NodeRecordLike, upstreamTypes: readonly string[]): boolean {
  return node.type === 'audio' && str(node.audioSourceTaskId).trim() !== '' && upstreamTypes.includes('audio');
}

export interface AudioSettings {
  capability: AudioCapability;
  effectiveVoiceId: string;
  requestVoiceId: string;
  selectedVoice?: AudioVoice;
  effectiveSpeechSpeed: number;
  speechSpeedPercent: number;
  isInstrumental: boolean;
  isCustomLyricsMode: boolean;
  effectiveTransformAction: AudioTransformAction;
  sourceTrackNumber: number;
  styleTags: string[];
  negativeStyleTags: string[];
}

const transformActions: readonly AudioTransformAction[] = ['extend', 'cover', 'stems'];

export function audioSettingsOf(node: NodeRecordLike, requestModelId: string): AudioSettings {
  const capability = audioCapabilityFor(requestModelId);
  const effectiveVoiceId = str(node.audioVoiceId) || capability.defaultVoiceId || '';
  const customVoice = str(node.audioCustomVoiceId).trim();
  const speed = clampSpeechSpeed(requestModelId, typeof node.audioSpeed === 'number' ? node.audioSpeed : undefined);
  const { min, max } = capability.speedRange;
  const percent = ((speed - min) / Math.max(0.01, max - min)) * 100;
  const action = transformActions.find((a) => a === node.audioTransformAction) ?? 'extend';
  const track = typeof node.audioSourceTrackIndex === 'number' && node.audioSourceTrackIndex ? node.audioSourceTrackIndex : 1;
  const out: AudioSettings = {
    capability,
    effectiveVoiceId,
    requestVoiceId: customVoice || effectiveVoiceId,
    effectiveSpeechSpeed: speed,
    speechSpeedPercent: Math.min(100, Math.max(0, percent)),
    isInstrumental: typeof node.audioInstrumental === 'boolean' ? node.audioInstrumental : capability.defaultInstrumental,
    isCustomLyricsMode: typeof node.audioCustomMode === 'boolean' ? node.audioCustomMode : false,
    effectiveTransformAction: action,
    sourceTrackNumber: Math.max(1, track),
    styleTags: splitStyleTags(node.audioStyle),
    negativeStyleTags: splitStyleTags(node.audioNegativeStyle),
  };
  const voice = capability.voices.find((v) => v.id === effectiveVoiceId);
  if (voice) out.selectedVoice = voice;
  return out;
}

export const transformLabels: Readonly<Record<AudioTransformAction, string>> = Object.freeze({ extend: '续写', cover: '翻唱', stems: '人声分轨' });

type AudioControl = 'voice' | 'speed' | 'transform' | 'continueAt' | 'stemType' | 'style' | 'negativeStyle';

/** The bottom-row audio controls after the model control, in order. */
export function audioControlsFor(settings: AudioSettings, transformsSource: boolean): AudioControl[] {
  const { mode, supportsNegativeStyle } = settings.capability;
  if (mode === 'speech') return ['voice', 'speed'];
  if (mode !== 'music') return [];
  const out: AudioControl[] = [];
  const action = settings.effectiveTransformAction;
  if (transformsSource) {
    out.push('transform');
    if (action === 'extend') out.push('continueAt');
    if (action === 'stems') out.push('stemType');
  }
  if (!transformsSource || action === 'cover') out.push('style');
  if (!transformsSource && supportsNegativeStyle) out.push('negativeStyle');
  return out;
}

/** "自定义 · <id>", the chosen voice's label, else "选择音色". */
export function voiceButtonLabel(node: NodeRecordLike, settings: AudioSettings): string {
  const custom = str(node.audioCustomVoiceId).trim();
  if (custom) return `自定义 · ${custom}`;
  return settings.selectedVoice?.label ?? '选择音色';
}

export const speedLabel = (speed: number) => `${speed.toFixed(1)}×`;

/** The start time the field shows: 30 when absent or 0, else at least 1. */
export function continueAtShown(stored: unknown): number {
  if (typeof stored !== 'number' || !Number.isFinite(stored) || stored === 0) return 30;
  return Math.max(1, stored);
}

/** What a typed start time stores: 1..600, 30 for anything that is no number (an empty field too). */
export const continueAtPatch = (text: string) => ({ audioContinueAt: clampContinueAt(text) });

export const speedPatch = (text: string) => ({ audioSpeed: Number(text) });

/** The custom properties the `audio-speed-slider` style paints with. */
export function speedSliderStyle(percent: number, isLight: boolean): Record<string, string> {
  return {
    '--audio-speed-progress': `${percent}%`,
    '--audio-speed-fill': isLight ? '#303033' : '#d8d8dc',
    '--audio-speed-track': isLight ? 'rgba(24,24,27,0.18)' : 'rgba(255,255,255,0.22)',
  };
}
