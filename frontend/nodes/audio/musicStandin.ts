// STAND-IN: `collectAudioTracks` and `isSunoModel` belong to the music generation
// module (frontend/generation/music.ts), not landed yet. Same signatures; the node
// switches to the real ones when they land.
import type { AudioTrackLike } from './tracks';

const trackArrays = ['music', 'clips', 'sunoData', 'audioData'];
const nesting = ['data', 'result', 'response', 'output'];

function parse(value: unknown): unknown {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch {
    return null;
  }
}

const trackUrl = (t: Record<string, unknown>) =>
  [t.url, t.audioUrl, t.audio_url, t.streamAudioUrl, t.stream_audio_url].find((u) => typeof u === 'string' && u) as string | undefined;

/** The tracks of a music result given as an object or as JSON text. */
export function collectAudioTracks(result: unknown, depth = 0): AudioTrackLike[] {
  const value = parse(result);
  if (!value || typeof value !== 'object' || depth > 8) return [];
  if (Array.isArray(value)) {
    const tracks = value.filter((t): t is Record<string, unknown> => !!t && typeof t === 'object' && !!trackUrl(t as Record<string, unknown>));
    return tracks.map((t, i) => ({ ...t, audioIndex: i + 1, url: trackUrl(t), title: t.title, duration: t.duration, lyrics: t.lyrics ?? t.prompt, tags: t.tags, imageUrl: t.imageUrl ?? t.image_url }));
  }
  const record = value as Record<string, unknown>;
  for (const key of trackArrays) {
    const found = Array.isArray(record[key]) ? collectAudioTracks(record[key], depth + 1) : [];
    if (found.length) return found;
  }
  for (const key of nesting) {
    const found = collectAudioTracks(record[key], depth + 1);
    if (found.length) return found;
  }
  return [];
}

export const isSunoModel = (modelId: unknown) => typeof modelId === 'string' && /suno|chirp/i.test(modelId);
