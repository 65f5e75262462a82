// The logical id that every id of a video model (catalog, official request, relay) maps to.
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

/** True when the second id is given and both ids name the same video model. */
export function isSameVideoModel(modelId: string, otherModelId?: string | null): boolean {
  const other = String(otherModelId ?? '').trim();
  if (!other) return false;
  return logicalVideoModelId(modelId) === logicalVideoModelId(other);
}
