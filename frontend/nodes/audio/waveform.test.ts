import { describe, expect, test, vi } from 'vitest';
import { fallbackWaveform, loadWaveform, waveformBars } from './waveform';

const sound = (channels: Float32Array[]) => ({ length: channels[0].length, numberOfChannels: channels.length, getChannelData: (c: number) => channels[c] });

describe('waveformBars', () => {
  test('silence gives 0.08 everywhere', () => {
    expect(waveformBars(sound([new Float32Array(6400)]))).toEqual(Array(64).fill(0.08));
  });

  test('only the first two of six channels are read', () => {
    const chans = Array.from({ length: 6 }, () => new Float32Array(6400));
    chans[1][100] = 0.5; // bar 1 of channel 2
    chans[5][300] = 1; // a later channel is ignored
    const read: number[] = [];
    const bars = waveformBars({ length: 6400, numberOfChannels: 6, getChannelData: (c) => (read.push(c), chans[c]) });
    expect(read).toEqual([0, 1]);
    expect(bars[1]).toBe(1);
    expect(bars[3]).toBe(0.08);
  });

  test('a sound shorter than 64 frames: buckets of one frame, the rest at 0.08', () => {
    const bars = waveformBars(sound([Float32Array.from([0.2, -0.4, 0.1])]));
    expect(bars.slice(0, 4)).toEqual([0.5, 1, 0.25, 0.08]);
  });
});

test('fallbackWaveform is stable per address, within 0.18..0.56', () => {
  const a = fallbackWaveform('asset://x/song.mp3');
  expect(a).toEqual(fallbackWaveform('asset://x/song.mp3'));
  expect(a).not.toEqual(fallbackWaveform('asset://x/other.mp3'));
  expect(a.every((v) => v >= 0.18 && v <= 0.56)).toBe(true);
});

describe('loadWaveform', () => {
  const context = (decoded: ReturnType<typeof sound>) => {
    const close = vi.fn(() => Promise.resolve());
    return { make: () => ({ decodeAudioData: vi.fn(() => Promise.resolve(decoded)), close }), close };
  };

  test('a declared 30 MiB source is refused without reading the body', async () => {
    const read = vi.fn();
    const body = new ReadableStream({ pull: read }, { highWaterMark: 0 });
    vi.stubGlobal('fetch', vi.fn(() => Promise.resolve(new Response(body, { headers: { 'content-length': String(30 * 1024 * 1024) } }))));
    const ctx = context(sound([new Float32Array(64)]));
    await expect(loadWaveform('http://x/a.wav', new AbortController().signal, ctx.make)).rejects.toThrow('waveform source is too large');
    expect(read).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });

  test('an undeclared large body is read and then refused; a bad status fails', async () => {
    const big = { ok: true, status: 200, headers: new Headers(), arrayBuffer: () => Promise.resolve(new ArrayBuffer(24 * 1024 * 1024 + 1)) };
    vi.stubGlobal('fetch', vi.fn(() => Promise.resolve(big)));
    await expect(loadWaveform('http://x/a.wav', new AbortController().signal, context(sound([new Float32Array(64)])).make)).rejects.toThrow('waveform source is too large');
    vi.stubGlobal('fetch', vi.fn(() => Promise.resolve(new Response('', { status: 404 }))));
    await expect(loadWaveform('http://x/a.wav', new AbortController().signal)).rejects.toThrow('waveform fetch failed: 404');
    vi.unstubAllGlobals();
  });

  test('decodes, closes the context, and an abort during decoding fails with AbortError', async () => {
    vi.stubGlobal('fetch', vi.fn(() => Promise.resolve(new Response(new Uint8Array(8)))));
    const ctx = context(sound([new Float32Array(640)]));
    expect(await loadWaveform('http://x/a.wav', new AbortController().signal, ctx.make)).toEqual(Array(64).fill(0.08));
    expect(ctx.close).toHaveBeenCalledTimes(1);
    const abort = new AbortController();
    const late = { decodeAudioData: () => { abort.abort(); return Promise.resolve(sound([new Float32Array(64)])); }, close: vi.fn(() => Promise.resolve()) };
    await expect(loadWaveform('http://x/a.wav', abort.signal, () => late)).rejects.toMatchObject({ name: 'AbortError', message: 'Aborted' });
    expect(late.close).toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});
