// Video model ids and reference limits. The full capability table (ratios,
// resolutions, durations) extends this module.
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

export interface VideoCapability {
  modelId: string;
  referenceInputs?: ReferenceInputLimits;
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

const capabilities: Record<string, VideoCapability> = {
  'seedance-2.0': { modelId: 'seedance-2.0', referenceInputs: referenceLimitSets.standard },
  'seedance-2.0-wide': { modelId: 'seedance-2.0-wide', referenceInputs: referenceLimitSets.standard },
  'seedance-2.0-fast': { modelId: 'seedance-2.0-fast', referenceInputs: referenceLimitSets.standard },
  'seedance-2.0-fast-wide': { modelId: 'seedance-2.0-fast-wide', referenceInputs: referenceLimitSets.standard },
  'seedance-2.0-mini': { modelId: 'seedance-2.0-mini', referenceInputs: referenceLimitSets.mini },
  'seedance-2.0-mini-wide': { modelId: 'seedance-2.0-mini-wide', referenceInputs: referenceLimitSets.miniWide },
  'happyhorse-1.0': { modelId: 'happyhorse-1.0', referenceInputs: referenceLimitSets.horse10 },
  'happyhorse-1.1': { modelId: 'happyhorse-1.1', referenceInputs: referenceLimitSets.horse11 },
  'hailuo-h3': { modelId: 'hailuo-h3', referenceInputs: referenceLimitSets.hailuo },
  'sora-2': { modelId: 'sora-2' },
  'sora-2-pro': { modelId: 'sora-2-pro' },
  'gemini-omni-flash': { modelId: 'omni_flash-10s' },
  'grok-1.5-video': { modelId: 'grok-1.5-video', referenceInputs: referenceLimitSets.grok },
  'veo3.1-components': { modelId: 'veo3.1-components' },
  'veo3.1-pro': { modelId: 'veo3.1-pro' },
  'veo3.1-fast': { modelId: 'veo3.1-fast' },
};

const exact: Record<string, string> = {
  'seedance-2.0-wide': 'seedance-2.0-wide',
  'doubao-seedance-2-0-filter-off': 'seedance-2.0-wide',
  'seedance-2.0-fast-wide': 'seedance-2.0-fast-wide',
  'doubao-seedance-2-0-fast-filter-off': 'seedance-2.0-fast-wide',
  'seedance-2.0-mini-wide': 'seedance-2.0-mini-wide',
  'dreamina-seedance-2-0-mini-filter-off': 'seedance-2.0-mini-wide',
};
const prefixes: Array<[string, string]> = [
  ['seedance-2.0-global-standard-', 'seedance-2.0-wide'],
  ['seedance-2.0-global-fast-', 'seedance-2.0-fast-wide'],
  ['seedance-2.0-global-mini-', 'seedance-2.0-mini-wide'],
  ['seedance-2.0-standard-', 'seedance-2.0'],
  ['seedance-2.0-fast-', 'seedance-2.0-fast'],
  ['seedance-2.0-mini-', 'seedance-2.0-mini'],
];
const later: Record<string, string> = {
  'doubao-seedance-2-0-fast': 'seedance-2.0-fast',
  'doubao-seedance-2-0-fast-260128': 'seedance-2.0-fast',
  'seedance-2.0-fast': 'seedance-2.0-fast',
  'doubao-seedance-2.0-mini': 'seedance-2.0-mini',
  'doubao-seedance-2-0-mini': 'seedance-2.0-mini',
  'dreamina-seedance-2-0-mini': 'seedance-2.0-mini',
  'seedance-2.0-mini': 'seedance-2.0-mini',
  'doubao-seedance-2-0': 'seedance-2.0',
  'doubao-seedance-2-0-260128': 'seedance-2.0',
  'seedance-2.0-vip': 'seedance-2.0',
  'seedance-2.0': 'seedance-2.0',
  'happyhorse-1.1': 'happyhorse-1.1',
  'happy-horse-1.1': 'happyhorse-1.1',
  'sora-2': 'sora-2',
  'sora-2-pro': 'sora-2-pro',
  'omni_flash-10s': 'gemini-omni-flash',
  'gemini-omni-flash': 'gemini-omni-flash',
  'velora-video-g-omni-flash': 'gemini-omni-flash',
  'velora-video-gk-v15': 'grok-1.5-video',
};

export function logicalVideoModelId(modelId: string): string {
  const id = String(modelId ?? '').trim().toLowerCase();
  if (id === 'hailuo-h3' || id.startsWith('hailuo-h3-')) return 'hailuo-h3';
  if (id === 'happyhorse-1.0' || id.startsWith('happyhorse-1.0-')) return 'happyhorse-1.0';
  if (exact[id]) return exact[id];
  for (const [p, target] of prefixes) if (id.startsWith(p)) return target;
  if (later[id]) return later[id];
  if (id.startsWith('happyhorse-1.1-')) return 'happyhorse-1.1';
  if (id.startsWith('grok-1.5-video')) return 'grok-1.5-video';
  for (const v of ['veo3.1-components', 'veo3.1-pro', 'veo3.1-fast']) if (id.startsWith(v)) return v;
  return id;
}

export function getVideoCapability(modelId: string): VideoCapability {
  const logical = logicalVideoModelId(modelId);
  return capabilities[logical] ?? { modelId: logical };
}

/** True when the second id is given and both ids name the same video model. */
export function isSameVideoModel(modelId: string, otherModelId?: string | null): boolean {
  const other = String(otherModelId ?? '').trim();
  if (!other) return false;
  return logicalVideoModelId(modelId) === logicalVideoModelId(other);
}
