import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { addStillFrameMarker, captureTime, firstFrameSeek, formatVideoTime, playStart, readCachedPoster, storeCachedPoster, videoPosterCache } from './playerRules';
import { createStillFrameNode, frameNotShown, stillFrameError, videoNotReady } from './stillFrame';
import { shownFrameWaitMs } from './shownFrame';

test.each([
  [59.9, '00:59'],
  [61, '01:01'],
  [61.7, '01:01'],
  [3600, '60:00'],
  [NaN, '00:00'],
  [-1, '00:00'],
  [Infinity, '00:00'],
])('formatVideoTime(%s) is %s', (seconds, text) => {
  expect(formatVideoTime(seconds)).toBe(text);
});

describe('poster cache', () => {
  beforeEach(() => videoPosterCache.clear());
  test('the 25th address evicts the least recent; a read makes an entry the newest', () => {
    for (let i = 1; i <= 24; i++) storeCachedPoster(`v${i}`, `p${i}`);
    expect(readCachedPoster('v1')).toBe('p1');
    storeCachedPoster('v25', 'p25');
    expect(videoPosterCache.size).toBe(24);
    expect(readCachedPoster('v2')).toBe('');
    expect(readCachedPoster('v1')).toBe('p1');
    expect(readCachedPoster('v25')).toBe('p25');
  });
});

test.each([
  [[3.0], 3.04, [3.0]],
  [[3.0], 3.06, [3.0, 3.06]],
  [[1, 5], 2, [1, 2, 5]],
  [[], NaN, []],
])('markers %j + %s → %j', (markers, at, expected) => {
  expect(addStillFrameMarker(markers, at)).toEqual(expected);
});

test('capture times, the first-frame seek and where play starts', () => {
  expect(captureTime('last', 10, 4)).toBeCloseTo(9.95);
  expect(captureTime('last', NaN, 4)).toBe(0);
  expect(captureTime('first', 10, 4)).toBe(0);
  expect(captureTime('current', 10, 4)).toBe(4);
  expect([firstFrameSeek(4), firstFrameSeek(20)]).toEqual([0.04, 0.08]);
  const range = { startSeconds: 2, endSeconds: 5 };
  expect(playStart(range, 4.96, false)).toBe(2);
  expect(playStart(range, 4.9, false)).toBeNull();
  expect(playStart(range, 3, true)).toBe(2);
});

describe('still frame failures', () => {
  test('a video without a frame fails with the bare not-ready text', async () => {
    const create = async () => true;
    await expect(createStillFrameNode({ nodeId: 'v', getVideoElement: () => null, onCreateStillFrame: create })).rejects.toThrow(new RegExp(`^${videoNotReady}$`));
    await expect(createStillFrameNode({ nodeId: 'v', getVideoElement: () => document.createElement('video') })).rejects.toThrow(videoNotReady);
  });

  test.each([
    [new Error('画布未能创建静帧图片节点'), '静帧图片节点创建失败：画布未能创建静帧图片节点'],
    [new Error('静帧图片节点创建失败：已有前缀'), '静帧图片节点创建失败：已有前缀'],
    [new Error(''), '静帧图片节点创建失败：未知错误'],
    [undefined, '静帧图片节点创建失败：未知错误'],
  ])('%s is reported as %s', (error, text) => {
    expect(stillFrameError(error).message).toBe(text);
  });
});

describe('still frames read only a presented frame', () => {
  // The engine hands out transparent pixels until the frame is presented: for `shownAfter` reads.
  function stage(shownAfter: number) {
    let reads = 0;
    const hooks = { draw: (_source: unknown) => undefined as void };
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      return {
        drawImage: (source: unknown) => hooks.draw(source),
        clearRect: () => undefined,
        getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4).fill(++reads > shownAfter ? 255 : 0) }),
      } as unknown as CanvasRenderingContext2D;
    } as never);
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue('data:image/png;base64,AAAA');
    const video = document.createElement('video');
    for (const [key, value] of Object.entries({ readyState: 2, videoWidth: 64, videoHeight: 36, duration: 5 })) Object.defineProperty(video, key, { value, configurable: true });
    document.body.append(video);
    const made: unknown[] = [];
    const onCreateStillFrame = async (_id: string, frame: unknown) => (made.push(frame), true);
    return { video, made, hooks, run: () => createStillFrameNode({ nodeId: 'v', getVideoElement: () => video, onCreateStillFrame }) };
  }
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }));
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    document.body.replaceChildren();
  });

  test('a frame that never shows is refused and nothing is made', async () => {
    const { made, run } = stage(Infinity);
    const result = run();
    const settled = expect(result).rejects.toThrow(`静帧图片节点创建失败：${frameNotShown}`);
    await vi.advanceTimersByTimeAsync(shownFrameWaitMs + 500);
    await settled;
    expect(made).toEqual([]);
  });

  test('a still frame asked for during a seek waits for the frame at the playhead; one that never comes is refused', async () => {
    for (const arrives of [true, false]) {
      const { video, made, run } = stage(0);
      let state = { readyState: 1, seeking: true };
      for (const key of ['readyState', 'seeking'] as const) Object.defineProperty(video, key, { get: () => state[key] });
      Object.defineProperty(video, 'networkState', { value: HTMLMediaElement.NETWORK_IDLE });
      const result = run();
      const settled = arrives ? expect(result).resolves.toBe(0) : expect(result).rejects.toThrow(new RegExp(`^${videoNotReady}$`));
      await vi.advanceTimersByTimeAsync(500);
      expect(made).toEqual([]);
      if (arrives) {
        state = { readyState: 2, seeking: false };
        video.dispatchEvent(new Event('seeked'));
      }
      await vi.advanceTimersByTimeAsync(shownFrameWaitMs + 500);
      await settled;
      expect(made.length).toBe(arrives ? 1 : 0);
      vi.restoreAllMocks();
    }
  });

  test('a frame taken while the video plays on is marked at its own time, not at the time the node was made', async () => {
    const { video } = stage(0);
    let now = 1.583;
    Object.defineProperty(video, 'currentTime', { get: () => now, configurable: true });
    const made = createStillFrameNode({ nodeId: 'v', getVideoElement: () => video, onCreateStillFrame: async () => ((now = 2.3), true) }, 1.583);
    await expect(made).resolves.toBe(1.583);
  });

  // A playing video at `at`, which moves on by `step` at every drawing of its frame.
  function playing({ video, hooks }: ReturnType<typeof stage>, at: number, step = 0) {
    const state = { paused: false, at };
    const seeks: number[] = [];
    Object.defineProperty(video, 'paused', { get: () => state.paused });
    Object.defineProperty(video, 'currentTime', { get: () => state.at, set: (t: number) => void seeks.push(t), configurable: true });
    video.pause = () => void (state.paused = true);
    hooks.draw = (source) => void (source === video && (state.at += step));
    return { state, seeks };
  }

  test.each([
    ['takes the frame it holds at once, marked at the position at the press', 0, 1.42],
    ['whose picture is not there at the press takes the next with pixels, marked at its position', 3, 1.42 + 4 * 0.04],
  ])('a still of a playing video leaves it playing and %s', async (_what, shownAfter, marked) => {
    const staged = stage(shownAfter);
    const { made, run } = staged;
    const { state, seeks } = playing(staged, 1.42, shownAfter ? 0.04 : 0.5);
    const result = run();
    await vi.advanceTimersByTimeAsync(1000);
    await expect(result).resolves.toBeCloseTo(marked, 6);
    expect([seeks, state.paused, made.length]).toEqual([[], false, 1]);
  });

  test('a playing video whose picture never shows says so and makes nothing', async () => {
    const staged = stage(Infinity);
    const { made, run } = staged;
    playing(staged, 0.17);
    const result = run();
    const settled = expect(result).rejects.toThrow(`静帧图片节点创建失败：${frameNotShown}`);
    await vi.advanceTimersByTimeAsync(shownFrameWaitMs + 500);
    await settled;
    expect(made.length).toBe(0);
  });

  test('a frame presented after a few reads is taken', async () => {
    const { made, run } = stage(3);
    const result = run();
    await vi.advanceTimersByTimeAsync(1000);
    await expect(result).resolves.toBe(0);
    expect(made).toEqual([{ dataUrl: 'data:image/png;base64,AAAA', width: 64, height: 36 }]);
  });
});
