// The effective video settings of a node: its stored choices read against the
// model's capability and the route's offer on every render. Stored values stay as
// chosen; only an explicit pick writes. The run sends exactly these values.
import {
  resolveVideoDuration,
  resolveVideoResolution,
  videoDurationsFor,
  type VideoCapability,
} from '../../generation/models/videoCapability';
import type { NodeRecordLike } from '../api/fields';
import { videoGenerationModeLabel, videoGenerationModeOf, type VideoGenerationMode } from '../run/upstreamInputs';

type VideoModeration = 'default' | 'skip';

export const skipModerationNote = '连接素材会先按 Skip 入库并等待可用，再提交生成；不会切换成 filter-off 模型。';

interface VideoSettingsInput {
  node: NodeRecordLike;
  /** The chosen model's request model id. */
  requestModelId: string;
  /** The model's capability with the route's sound modes applied. */
  capability: VideoCapability;
  /** The moderation strategies of the preferred route; absent until the route answered. */
  moderationStrategies?: readonly string[];
  /** The node's shape ratio among the capability's ratios. */
  shapeRatio: string;
}

export interface VideoSettings {
  mode: VideoGenerationMode;
  ratioOptions: readonly string[];
  aspectRatio: string;
  resolutionOptions: readonly string[];
  resolution: string;
  durationOptions: number[];
  duration: number;
  audioModes: readonly boolean[];
  generateAudio: boolean;
  /** The route offers "skip": the moderation section shows. */
  offersSkip: boolean;
  moderation: VideoModeration;
}

const round6 = (v: number) => Math.round(v * 1e6) / 1e6;

/** Range models list min, min + step, … max; list models the durations of the resolution. */
function videoDurationOptions(capability: VideoCapability, requestModelId: string, resolution: string): number[] {
  const range = capability.durationRange;
  if (range) {
    const count = Math.floor((range.max - range.min) / range.step + 1e-9) + 1;
    return Array.from({ length: Math.max(0, count) }, (_, i) => round6(range.min + i * range.step));
  }
  return [...videoDurationsFor(requestModelId, resolution)];
}

// Models that are created with sound off but only make sense with it on, and the
// reverse: a stored value the user never set by hand is ignored for them.
const storedOffIgnored = /^seedance-2\.0-(fast|mini)(-wide)?$/i;
const storedOnIgnored = /^happyhorse-1\.[01]$/i;

function effectiveVideoSound(node: NodeRecordLike, capability: VideoCapability): boolean {
  const stored = node.videoGenerateAudio;
  if (typeof stored !== 'boolean' || !capability.audioModes.includes(stored)) return capability.defaultAudio;
  if (node.videoGenerateAudioExplicit !== true) {
    if (stored === false && storedOffIgnored.test(capability.modelId)) return capability.defaultAudio;
    if (stored === true && storedOnIgnored.test(capability.modelId)) return capability.defaultAudio;
  }
  return stored;
}

export function videoSettingsOf(input: VideoSettingsInput): VideoSettings {
  const { node, requestModelId, capability } = input;
  const storedRatio = typeof node.aspectRatio === 'string' ? node.aspectRatio : '';
  const aspectRatio = storedRatio && storedRatio !== 'auto' && capability.ratios.includes(storedRatio) ? storedRatio : input.shapeRatio;
  const storedResolution = typeof node.videoResolution === 'string' ? node.videoResolution : undefined;
  const resolution = resolveVideoResolution(requestModelId, storedResolution);
  const storedDuration = typeof node.videoDuration === 'number' ? node.videoDuration : undefined;
  const strategies = input.moderationStrategies ?? [];
  const storedModeration = typeof node.videoModerationStrategy === 'string' ? node.videoModerationStrategy : 'default';
  return {
    mode: videoGenerationModeOf(node),
    ratioOptions: capability.ratios,
    aspectRatio,
    resolutionOptions: capability.resolutions,
    resolution,
    durationOptions: videoDurationOptions(capability, requestModelId, resolution),
    duration: resolveVideoDuration(requestModelId, storedDuration, resolution),
    audioModes: capability.audioModes,
    generateAudio: effectiveVideoSound(node, capability),
    offersSkip: strategies.includes('skip'),
    moderation: storedModeration === 'skip' && strategies.includes('skip') ? 'skip' : 'default',
  };
}

/** The tooltip of the settings button: "多参 · 16:9 · 720P · 5s · 音频 · Skip". */
export function videoSettingsSummary(s: VideoSettings): string {
  return [
    videoGenerationModeLabel(s.mode),
    s.aspectRatio,
    s.resolution,
    `${s.duration}s`,
    s.generateAudio ? '音频' : '',
    s.moderation === 'skip' ? 'Skip' : '',
  ]
    .filter(Boolean)
    .join(' · ');
}

/** The button's extras after the duration box. */
export const videoSettingsSuffix = (s: VideoSettings) => `${s.generateAudio ? ' · 音频' : ''}${s.moderation === 'skip' ? ' · Skip' : ''}`;

// What each choice of the menu stores.
export const modeChoicePatch = (mode: VideoGenerationMode) => ({ videoGenerationMode: mode });
export const durationChoicePatch = (duration: number) => ({ videoDuration: duration });
export const soundChoicePatch = (on: boolean) => ({ videoGenerateAudio: on, videoGenerateAudioExplicit: true });
export const moderationChoicePatch = (strategy: VideoModeration) => ({ videoModerationStrategy: strategy });

/** A new resolution keeps the duration valid for it. */
export function resolutionChoicePatch(requestModelId: string, resolution: string, currentDuration: number) {
  return { videoResolution: resolution, videoDuration: resolveVideoDuration(requestModelId, currentDuration, resolution) };
}

/** The sides of the ratio's small rectangle in a box of `box` px. */
export function ratioGlyphSize(ratio: string, boxWidth = 18, boxHeight = 18): { width: number; height: number } | null {
  const [w, h] = String(ratio ?? '').split(':').map(Number);
  if (!(Number.isFinite(w) && w > 0 && Number.isFinite(h) && h > 0)) return null;
  const k = Math.min(boxWidth / w, boxHeight / h);
  return { width: Math.max(5, Math.round(w * k)), height: Math.max(5, Math.round(h * k)) };
}

/** scrollLeft that centres the button in its row. */
export const centredScrollLeft = (buttonOffsetLeft: number, buttonWidth: number, rowWidth: number) =>
  Math.max(0, buttonOffsetLeft - (rowWidth - buttonWidth) / 2);
