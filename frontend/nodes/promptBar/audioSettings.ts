// Audio settings a node derives from its record and model, and the style tag edits.
import { audioCapabilityFor, clampSpeechSpeed, type AudioCapability } from '../../generation/audioPresets';
import type { NodeRecordLike } from '../api/fields';

const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** Tags split at "," and "，", trimmed, empty ones and later repeats dropped. */
export function splitStyleTags(text: unknown): string[] {
  const out: string[] = [];
  for (const piece of str(text).split(/[,，]/)) {
    const tag = piece.trim();
    if (tag && !out.includes(tag)) out.push(tag);
  }
  return out;
}

export function styleSummaryLabel(tags: readonly string[], fallback: string): string {
  if (!tags.length) return fallback;
  return tags.length === 1 ? tags[0] : `${tags[0]} +${tags.length - 1}`;
}

export type StyleField = 'audioStyle' | 'audioNegativeStyle';

/** The field's write after toggling `tag`; null for a blank tag. */
export function toggleStyleTag(node: NodeRecordLike, field: StyleField, tag: string): Record<string, string> | null {
  const t = tag.trim();
  if (!t) return null;
  const tags = splitStyleTags(node[field]);
  const next = tags.includes(t) ? tags.filter((x) => x !== t) : [...tags, t];
  return { [field]: next.join(', ') };
}

/** The field's write after adding a typed tag; null when it is blank or already there. */
export function addCustomStyleTag(node: NodeRecordLike, field: StyleField, typed: string): Record<string, string> | null {
  const t = typed.trim();
  if (!t) return null;
  const tags = splitStyleTags(node[field]);
  if (tags.includes(t)) return null;
  return { [field]: [...tags, t].join(', ') };
}

export interface AudioSettings {
  capability: AudioCapability;
  effectiveVoiceId: string;
  requestVoiceId: string;
  effectiveSpeechSpeed: number;
  isInstrumental: boolean;
  isCustomLyricsMode: boolean;
  hasAudioTransformSource: boolean;
  effectiveTransformAction: string;
  sourceTrackNumber: number;
  styleTags: string[];
  negativeStyleTags: string[];
}

export function audioSettingsOf(node: NodeRecordLike, requestModelId: string, upstreamTypes: readonly string[]): AudioSettings {
  const capability = audioCapabilityFor(requestModelId);
  const effectiveVoiceId = str(node.audioVoiceId) || capability.defaultVoiceId || '';
  const custom = str(node.audioCustomVoiceId).trim();
  const track = typeof node.audioSourceTrackIndex === 'number' && node.audioSourceTrackIndex !== 0 ? node.audioSourceTrackIndex : 1;
  return {
    capability,
    effectiveVoiceId,
    requestVoiceId: custom || effectiveVoiceId,
    effectiveSpeechSpeed: clampSpeechSpeed(requestModelId, typeof node.audioSpeed === 'number' ? node.audioSpeed : undefined),
    isInstrumental: typeof node.audioInstrumental === 'boolean' ? node.audioInstrumental : capability.defaultInstrumental,
    isCustomLyricsMode: node.audioCustomMode === true,
    hasAudioTransformSource: node.type === 'audio' && upstreamTypes.includes('audio') && str(node.audioSourceTaskId).trim() !== '',
    effectiveTransformAction: str(node.audioTransformAction) || 'extend',
    sourceTrackNumber: Math.max(1, Number.isFinite(track) ? track : 1),
    styleTags: splitStyleTags(node.audioStyle),
    negativeStyleTags: splitStyleTags(node.audioNegativeStyle),
  };
}
