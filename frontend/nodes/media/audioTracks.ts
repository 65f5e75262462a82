// Track lists of music results: stem types, labels, the stored list, the active
// track and the one-time stems normalisation of an audio node.
import type { AudioTrack } from '../../generation/requests/music';

interface AudioTrackLike {
  audioIndex?: unknown;
  url?: unknown;
  displayLabel?: unknown;
  title?: unknown;
  stemType?: unknown;
  duration?: unknown;
  lyrics?: unknown;
  tags?: unknown;
  imageUrl?: unknown;
}

/** A track as a node stores it: the result's track with its label, without the provider's id. */
interface StoredAudioTrack extends Omit<AudioTrack, 'audioId'> {
  displayLabel: string;
}

interface AudioTrackContext {
  action?: string;
  stemType?: string;
}

interface AudioResultLike {
  url?: unknown;
  tracks?: readonly AudioTrackLike[] | null;
}

/** Points estimated for an audio generation on the official route. */
export const audioEstimatedPoints = 5;

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const isBlank = (v: unknown) => text(v).trim() === '';

export function normalizeStemKey(value: unknown): string {
  return text(value).trim().toLowerCase().replace(/[\s-]+/g, '_');
}

const stemTrackLabels: Record<string, string> = {
  lead_vocal: '人声轨',
  lead_vocals: '人声轨',
  vocals: '人声轨',
  vocal: '人声轨',
  backing_vocal: '和声轨',
  backing_vocals: '和声轨',
  instrumental: '伴奏轨',
  accompaniment: '伴奏轨',
  drum_kit: '鼓组轨',
  drums: '鼓组轨',
  bass: '贝斯轨',
  piano: '钢琴轨',
  electric_guitar: '电吉他轨',
};

export function stemTypeOfTrack(track: AudioTrackLike): string {
  const s = normalizeStemKey(text(track.title) || text(track.displayLabel));
  if (/without_.*lead_?vocal/.test(s) || /no_.*vocal/.test(s) || s.includes('instrumental') || s.includes('accompaniment')) return 'accompaniment';
  if (s.includes('vocal')) return 'lead_vocal';
  return normalizeStemKey(track.stemType);
}

const contextStem = (context?: AudioTrackContext) => (context?.action === 'stems' ? normalizeStemKey(context.stemType || 'lead_vocal') : '');

export function audioTrackLabel(track: AudioTrackLike, position: number, count: number, context?: AudioTrackContext, ordinal?: number, typeCount?: number): string {
  if (!isBlank(track.displayLabel)) return text(track.displayLabel).trim();
  const stem = normalizeStemKey(track.stemType) || contextStem(context);
  if (stem) {
    const base = stemTrackLabels[stem] ?? '分轨结果';
    const n = typeCount ?? count;
    return n > 1 ? `${base} ${ordinal ?? position + 1}` : base;
  }
  if (position === 0) return '第一首';
  if (position === 1) return '第二首';
  return `第 ${position + 1} 首`;
}

/** Per stem type: each track's 1-based place among its type, and the type's count. */
function stemOrdinals(stems: readonly string[]): { ordinal: number[]; count: Map<string, number> } {
  const count = new Map<string, number>();
  for (const s of stems) if (s) count.set(s, (count.get(s) ?? 0) + 1);
  const seen = new Map<string, number>();
  const ordinal = stems.map((s) => {
    if (!s) return 0;
    const n = (seen.get(s) ?? 0) + 1;
    seen.set(s, n);
    return n;
  });
  return { ordinal, count };
}

function optionalMembers(track: AudioTrackLike, stemType: string): Partial<StoredAudioTrack> {
  const out: Partial<StoredAudioTrack> = {};
  if (!isBlank(track.title)) out.title = text(track.title);
  if (stemType) out.stemType = stemType;
  if (typeof track.duration === 'number' && Number.isFinite(track.duration) && track.duration > 0) out.duration = track.duration;
  if (!isBlank(track.lyrics)) out.lyrics = text(track.lyrics);
  if (!isBlank(track.tags)) out.tags = text(track.tags);
  if (!isBlank(track.imageUrl)) out.imageUrl = text(track.imageUrl);
  return out;
}

const indexOf = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export function buildAudioTrackList(result: AudioResultLike, context?: AudioTrackContext): { audioTracks: StoredAudioTrack[]; audioActiveTrackIndex: number } {
  const requested = contextStem(context);
  const source: AudioTrackLike[] = result.tracks && result.tracks.length ? [...result.tracks] : [{ audioIndex: 1, url: result.url }];
  const stems = source.map((t) => stemTypeOfTrack(t) || requested);
  const { ordinal, count } = stemOrdinals(stems);
  const audioTracks = source.map((t, i) => {
    const stem = stems[i];
    const displayLabel = audioTrackLabel({ stemType: stem }, i, source.length, context, ordinal[i] || undefined, stem ? count.get(stem) : undefined);
    return { audioIndex: indexOf(t.audioIndex, i + 1), url: text(t.url), displayLabel, ...optionalMembers(t, stem) };
  });
  const match = requested ? audioTracks.find((t) => t.stemType === requested) : undefined;
  return { audioTracks, audioActiveTrackIndex: (match ?? audioTracks[0])?.audioIndex ?? 1 };
}

/** The stored tracks that can play: a list read defensively, entries with a URL. */
export function playableTracks(stored: unknown): AudioTrackLike[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter((t): t is AudioTrackLike => !!t && typeof t === 'object' && !isBlank((t as AudioTrackLike).url));
}

/** The track the node shows: the one at `audioActiveTrackIndex` (at least 1), else the first. */
export function activeAudioTrack(stored: unknown, activeIndex: unknown): AudioTrackLike | null {
  const tracks = playableTracks(stored);
  if (!tracks.length) return null;
  const wanted = typeof activeIndex === 'number' && Number.isFinite(activeIndex) ? Math.max(1, activeIndex) : tracks[0].audioIndex;
  return tracks.find((t) => t.audioIndex === wanted) ?? tracks[0];
}

/** The context of a node's track switcher: its action, "lead_vocal" for stems. */
export function nodeTrackContext(action: unknown): AudioTrackContext {
  const a = text(action);
  return a === 'stems' ? { action: a, stemType: 'lead_vocal' } : { action: a || undefined };
}

interface StemNormalisationPatch {
  audioTracks: StoredAudioTrack[];
  audioActiveTrackIndex: number;
  content: string;
}

/**
 * The one-time labelling of a stems node's tracks, or null when there is nothing to
 * do. What it writes satisfies none of its own conditions, so a second pass is null.
 */
export function normalizeStemTracks(node: { type: string; audioTransformAction?: unknown; audioTracks?: unknown }): StemNormalisationPatch | null {
  if (node.type !== 'audio' || node.audioTransformAction !== 'stems') return null;
  const tracks = playableTracks(node.audioTracks);
  if (!tracks.length) return null;
  const needs = tracks.some((t) => isBlank(t.displayLabel) || isBlank(t.stemType) || text(t.stemType) !== stemTypeOfTrack(t));
  if (!needs) return null;
  const stems = tracks.map((t) => stemTypeOfTrack(t) || 'lead_vocal');
  const { ordinal, count } = stemOrdinals(stems);
  const audioTracks = tracks.map((t, i) => {
    const displayLabel = isBlank(t.displayLabel)
      ? audioTrackLabel({ stemType: stems[i] }, i, tracks.length, undefined, ordinal[i], count.get(stems[i]))
      : text(t.displayLabel);
    return { ...(t as StoredAudioTrack), stemType: stems[i], displayLabel };
  });
  const active = audioTracks.find((t) => t.stemType === 'lead_vocal') ?? audioTracks[0];
  return { audioTracks, audioActiveTrackIndex: indexOf(active.audioIndex, 1), content: text(active.url) };
}

export function formatPlaybackTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
