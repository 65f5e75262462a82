// What each video model accepts, keyed by a logical id that all of its ids
// (catalog, official request, relay) map to, and the snapping of a node's
// requested parameters to values the model supports. Pure table lookups.
import { logicalVideoModelId } from './videoModelIds';

export { isSameVideoModel, logicalVideoModelId } from './videoModelIds';

export interface ReferenceInputLimits {
  maxTotal: number;
  maxImages: number;
  maxVideos: number;
  maxAudios: number;
  imageMaxBytes: number;
  videoMaxBytes: number;
  audioMaxBytes: number;
  supportsFirstFrame: boolean;
  supportsLastFrame: boolean;
}

const MiB = 1_048_576;
const limits = (
  maxTotal: number, maxImages: number, maxVideos: number, maxAudios: number,
  imageMiB: number, videoMiB: number, audioMiB: number, supportsFirstFrame: boolean, supportsLastFrame: boolean,
): ReferenceInputLimits => ({
  maxTotal, maxImages, maxVideos, maxAudios,
  imageMaxBytes: imageMiB * MiB, videoMaxBytes: videoMiB * MiB, audioMaxBytes: audioMiB * MiB,
  supportsFirstFrame, supportsLastFrame,
});

export const referenceLimitSets = Object.freeze({
  standard: limits(15, 9, 3, 3, 30, 50, 15, true, true),
  mini: limits(15, 9, 3, 3, 30, 50, 50, true, true),
  miniWide: limits(1, 1, 0, 0, 30, 0, 0, true, false),
  horse10: limits(6, 5, 1, 0, 20, 100, 0, true, false),
  horse11: limits(9, 9, 0, 0, 20, 0, 0, true, false),
  hailuo: limits(15, 9, 3, 3, 30, 50, 50, true, true),
  grok: limits(7, 7, 0, 0, 10, 0, 0, true, false),
});

export interface DurationRange {
  min: number;
  max: number;
  step: number;
}

export interface VideoCapability {
  modelId: string;
  ratios: readonly string[];
  defaultRatio: string;
  resolutions: readonly string[];
  defaultResolution: string;
  /** Empty when `durationRange` applies. */
  durations: readonly number[];
  durationRange?: DurationRange;
  defaultDuration: number;
  /** Accepted generate-audio values, the default first. */
  audioModes: readonly boolean[];
  defaultAudio: boolean;
  promptMaxChars?: number;
  referenceInputs?: ReferenceInputLimits;
  requestSizes?: Readonly<Record<string, Readonly<Record<string, string>>>>;
  resolutionDurations?: Readonly<Record<string, readonly number[]>>;
  durationModelMap?: Readonly<Record<number, string>>;
}

export type ReferenceKind = 'image' | 'video' | 'audio';

const sixRatios = ['16:9', '4:3', '1:1', '3:4', '9:16', '21:9'];
const fiveRatios = ['16:9', '9:16', '1:1', '4:3', '3:4'];
const sixWideFirst = ['21:9', '16:9', '4:3', '1:1', '3:4', '9:16'];
const threeRatios = ['16:9', '9:16', '1:1'];
const twoRatios = ['16:9', '9:16'];

const range = (min: number, max: number): DurationRange => ({ min, max, step: 1 });

const seedance = (
  id: string, resolutions: string[], max: number, referenceInputs: ReferenceInputLimits,
): VideoCapability => ({
  modelId: id, ratios: sixRatios, defaultRatio: '16:9', resolutions, defaultResolution: '720P',
  durations: [], durationRange: range(4, max), defaultDuration: 5,
  audioModes: [true, false], defaultAudio: true, promptMaxChars: 3000, referenceInputs,
});
const horse = (id: string, referenceInputs: ReferenceInputLimits): VideoCapability => ({
  modelId: id, ratios: fiveRatios, defaultRatio: '16:9', resolutions: ['720P', '1080P'], defaultResolution: '1080P',
  durations: [], durationRange: range(3, 15), defaultDuration: 5,
  audioModes: [false, true], defaultAudio: false, promptMaxChars: 2500, referenceInputs,
});
const soraSizes720 = { '16:9': '1280x720', '9:16': '720x1280' };
const veo = (id: string, resolutions: string[], defaultResolution: string, only8At: string[]): VideoCapability => ({
  modelId: id, ratios: twoRatios, defaultRatio: '16:9', resolutions, defaultResolution,
  durations: [4, 6, 8], defaultDuration: 8, audioModes: [true], defaultAudio: true,
  resolutionDurations: Object.fromEntries(only8At.map((r) => [r, [8]])),
});

const table: Record<string, VideoCapability> = {
  'seedance-2.0': seedance('seedance-2.0', ['480P', '720P', '1080P', '4K'], 15, referenceLimitSets.standard),
  'seedance-2.0-wide': seedance('seedance-2.0-wide', ['480P', '720P', '1080P', '4K'], 15, referenceLimitSets.standard),
  'seedance-2.0-fast': seedance('seedance-2.0-fast', ['480P', '720P'], 15, referenceLimitSets.standard),
  'seedance-2.0-fast-wide': seedance('seedance-2.0-fast-wide', ['480P', '720P'], 15, referenceLimitSets.standard),
  'seedance-2.0-mini': seedance('seedance-2.0-mini', ['480P', '720P'], 12, referenceLimitSets.mini),
  'seedance-2.0-mini-wide': seedance('seedance-2.0-mini-wide', ['480P', '720P'], 12, referenceLimitSets.miniWide),
  'happyhorse-1.0': horse('happyhorse-1.0', referenceLimitSets.horse10),
  'happyhorse-1.1': horse('happyhorse-1.1', referenceLimitSets.horse11),
  'hailuo-h3': {
    modelId: 'hailuo-h3', ratios: sixWideFirst, defaultRatio: '16:9', resolutions: ['2K'], defaultResolution: '2K',
    durations: [], durationRange: range(5, 15), defaultDuration: 5, audioModes: [false], defaultAudio: false,
    promptMaxChars: 2000, referenceInputs: referenceLimitSets.hailuo,
  },
  'sora-2': {
    modelId: 'sora-2', ratios: twoRatios, defaultRatio: '16:9', resolutions: ['720P'], defaultResolution: '720P',
    durations: [4, 8, 12], defaultDuration: 4, audioModes: [false], defaultAudio: false,
    requestSizes: { '720P': soraSizes720 },
  },
  'sora-2-pro': {
    modelId: 'sora-2-pro', ratios: twoRatios, defaultRatio: '16:9', resolutions: ['720P', '1024P'], defaultResolution: '1024P',
    durations: [4, 8, 12], defaultDuration: 4, audioModes: [false], defaultAudio: false,
    requestSizes: { '720P': soraSizes720, '1024P': { '16:9': '1792x1024', '9:16': '1024x1792' } },
  },
  'gemini-omni-flash': {
    modelId: 'omni_flash-10s', ratios: twoRatios, defaultRatio: '16:9', resolutions: ['720P'], defaultResolution: '720P',
    durations: [10], defaultDuration: 10, audioModes: [false], defaultAudio: false,
  },
  'grok-1.5-video': {
    modelId: 'grok-1.5-video', ratios: threeRatios, defaultRatio: '16:9', resolutions: ['480P', '720P'], defaultResolution: '720P',
    durations: [], durationRange: range(6, 30), defaultDuration: 6, audioModes: [false], defaultAudio: false,
    referenceInputs: referenceLimitSets.grok,
    durationModelMap: { 6: 'grok-1.5-video-6s', 10: 'grok-1.5-video-10s', 15: 'grok-1.5-video-15s' },
  },
  'veo3.1-components': veo('veo3.1-components', ['720P', '1080P'], '720P', ['1080P']),
  'veo3.1-pro': veo('veo3.1-pro', ['720P', '1080P', '4K'], '1080P', ['1080P', '4K']),
  'veo3.1-fast': veo('veo3.1-fast', ['720P', '1080P', '4K'], '720P', ['1080P', '4K']),
};

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const v of Object.values(value as object)) deepFreeze(v);
  }
  return value;
}

/** The capability table, keyed by logical model id. */
export const videoCapabilities: Readonly<Record<string, VideoCapability>> = deepFreeze(table);

export const fallbackVideoCapability: VideoCapability = deepFreeze({
  modelId: '', ratios: threeRatios, defaultRatio: '16:9', resolutions: ['720P'], defaultResolution: '720P',
  durations: [6], defaultDuration: 6, audioModes: [false], defaultAudio: false,
});

/** The record of the model's logical id, or a copy of the fallback record whose
 * `modelId` is the logical id. */
export function getVideoCapability(modelId: string): VideoCapability {
  const logical = logicalVideoModelId(modelId);
  return videoCapabilities[logical] ?? { ...fallbackVideoCapability, modelId: logical };
}

/** Whether the model can take these upstream references (counts only; byte sizes
 * and frame roles are checked before a request). */
export function fitsReferenceLimits(modelId: string, kinds: readonly ReferenceKind[]): boolean {
  if (kinds.length === 0) return true;
  const count = (kind: ReferenceKind) => kinds.filter((k) => k === kind).length;
  const images = count('image');
  const videos = count('video');
  const audios = count('audio');
  const limits = getVideoCapability(modelId).referenceInputs;
  if (!limits) return videos === 0 && audios === 0 && images <= 4;
  return kinds.length <= limits.maxTotal && images <= limits.maxImages && videos <= limits.maxVideos && audios <= limits.maxAudios;
}

export function resolveVideoRatio(modelId: string, ratio?: string | null): string {
  const cap = getVideoCapability(modelId);
  return ratio && ratio !== 'auto' && cap.ratios.includes(ratio) ? ratio : cap.defaultRatio;
}

export function resolveVideoResolution(modelId: string, resolution?: string | null): string {
  const cap = getVideoCapability(modelId);
  return resolution && cap.resolutions.includes(resolution) ? resolution : cap.defaultResolution;
}

export function videoDurationsFor(modelId: string, resolution?: string | null): readonly number[] {
  const cap = getVideoCapability(modelId);
  return cap.resolutionDurations?.[resolveVideoResolution(modelId, resolution)] ?? cap.durations;
}

/** A trailing "-<digits>s" of the id exactly as passed ("omni_flash-10s" → 10). */
function durationHint(modelId: string): number | undefined {
  const match = /-(\d+)s$/i.exec(String(modelId ?? ''));
  return match ? Number(match[1]) : undefined;
}

export function resolveVideoDuration(modelId: string, duration?: number | null, resolution?: string | null): number {
  const cap = getVideoCapability(modelId);
  const hint = durationHint(modelId);
  const requested = typeof duration === 'number' && Number.isFinite(duration) ? duration : undefined;
  if (cap.durationRange) {
    const { min, max, step } = cap.durationRange;
    const start = requested ?? hint ?? cap.defaultDuration;
    const clamped = Math.min(max, Math.max(min, start));
    const snapped = min + Math.floor((clamped - min) / step + 0.5) * step;
    return Math.round(snapped * 1e6) / 1e6;
  }
  const list = videoDurationsFor(modelId, resolution);
  const fallback = list.includes(cap.defaultDuration) ? cap.defaultDuration : list[0] ?? cap.defaultDuration;
  if (requested !== undefined && list.includes(requested)) return requested;
  if (hint !== undefined && list.includes(hint)) return hint;
  return fallback;
}

export function resolveVideoAudioMode(modelId: string, generateAudio?: boolean | null): boolean {
  const cap = getVideoCapability(modelId);
  return typeof generateAudio === 'boolean' && cap.audioModes.includes(generateAudio) ? generateAudio : cap.defaultAudio;
}

const resolutionLines: Record<string, number> = { '4K': 2160, '1080P': 1080, '1024P': 1024, '480P': 480 };
const evenLength = (value: number) => Math.max(2, Math.round(value / 2) * 2);

/** The request size "<width>x<height>" for a resolution and ratio. */
export function videoRequestSize(modelId: string, resolution: string, ratio: string): string {
  const fixed = getVideoCapability(modelId).requestSizes?.[resolution]?.[ratio];
  if (fixed) return fixed;
  // "720P", and also "2K", count as 720 lines.
  const lines = resolutionLines[resolution] ?? 720;
  const [w, h] = String(ratio ?? '').split(':').map(Number);
  if (!(Number.isFinite(w) && w > 0 && Number.isFinite(h) && h > 0)) return `${Math.round((lines * 16) / 9)}x${lines}`;
  return w >= h ? `${evenLength((lines * w) / h)}x${lines}` : `${lines}x${evenLength((lines * h) / w)}`;
}

/** The official request model id for a duration: a per-duration id when the model
 * has one, else the record's `modelId`. */
export function videoRequestModelId(modelId: string, duration?: number | null, resolution?: string | null): string {
  const cap = getVideoCapability(modelId);
  const seconds = resolveVideoDuration(modelId, duration, resolution);
  return cap.durationModelMap?.[seconds] ?? (cap.modelId || logicalVideoModelId(modelId));
}
