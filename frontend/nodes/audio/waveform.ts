// Waveform bars of an audio source: decoded once from the sound, or a stable
// pseudo-waveform derived from the address until then.

export const waveformBarCount = 64;
const waveformMaxSourceBytes = 24 * 1024 * 1024;
const framesPerBar = 160;

export function fallbackWaveform(src: string): number[] {
  let h = 0;
  for (let i = 0; i < src.length; i += 1) h = (h * 31 + src.charCodeAt(i)) | 0;
  return Array.from({ length: waveformBarCount }, (_, n) => 0.18 + Math.abs(Math.sin((n + 1) * 0.73 + h * 0.0001)) * 0.38);
}

/** The decoded sound as the bucketing reads it. */
interface DecodedSound {
  length: number;
  numberOfChannels: number;
  getChannelData(channel: number): Float32Array;
}

/** 64 bars in 0.08..1 from at most two channels, reading about 160 frames per bar. */
export function waveformBars(sound: DecodedSound): number[] {
  const channels = Array.from({ length: Math.min(2, Math.max(0, sound.numberOfChannels)) }, (_, c) => sound.getChannelData(c));
  const frames = sound.length;
  const bucket = Math.max(1, Math.floor(frames / waveformBarCount));
  const peaks = Array.from({ length: waveformBarCount }, (_, b) => {
    const from = b * bucket;
    const to = Math.min(frames, from + bucket);
    const step = Math.max(1, Math.floor((to - from) / framesPerBar));
    let peak = 0;
    for (let f = from; f < to; f += step) {
      for (const data of channels) peak = Math.max(peak, Math.abs(data[f] ?? 0));
    }
    return peak;
  });
  const max = Math.max(...peaks, 0.001);
  return peaks.map((p) => Math.min(1, Math.max(0.08, p / max)));
}

const abortError = () => new DOMException('Aborted', 'AbortError');

type AudioContextMaker = () => { decodeAudioData(data: ArrayBuffer): Promise<DecodedSound>; close(): Promise<void> };

const defaultContext: AudioContextMaker = () => {
  const Ctor = (globalThis as { AudioContext?: new () => AudioContext; webkitAudioContext?: new () => AudioContext }).AudioContext
    ?? (globalThis as { webkitAudioContext?: new () => AudioContext }).webkitAudioContext;
  if (!Ctor) throw new Error('audio decoding is not available');
  return new Ctor();
};

/** Reads a sound's bytes itself (a project file in the desktop shell, where the page may not fetch it). */
export type WaveformReader = (signal: AbortSignal) => Promise<ArrayBuffer>;

async function fetchBytes(src: string, signal: AbortSignal): Promise<ArrayBuffer> {
  // Never the cache: the <audio> element's no-CORS answer would be handed to this CORS read.
  const response = await fetch(src, { signal, cache: 'no-store' });
  if (!response.ok) throw new Error(`waveform fetch failed: ${response.status}`);
  const declared = Number(response.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > waveformMaxSourceBytes) {
    void response.body?.cancel().catch(() => undefined);
    throw new Error('waveform source is too large');
  }
  return response.arrayBuffer();
}

/** Downloads (or reads) and decodes `src` (up to 24 MiB) into 64 bars; fails on anything else. */
export async function loadWaveform(src: string, signal: AbortSignal, makeContext: AudioContextMaker = defaultContext, read?: WaveformReader): Promise<number[]> {
  const bytes = read ? await read(signal) : await fetchBytes(src, signal);
  if (bytes.byteLength > waveformMaxSourceBytes) throw new Error('waveform source is too large');
  if (signal.aborted) throw abortError();
  const context = makeContext();
  try {
    const sound = await context.decodeAudioData(bytes.slice(0));
    if (signal.aborted) throw abortError();
    return waveformBars(sound);
  } finally {
    void context.close().catch(() => undefined);
  }
}
