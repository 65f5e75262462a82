import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { stallAfterMs, stallCheckMs, useStallWatch } from './stallWatch';

/** A video element that plays (not paused) at `at`, holding [0, held] of its 5 s. */
function stage(at: number, held: number) {
  const state = { at, held, paused: false };
  const video = document.createElement('video');
  const calls: string[] = [];
  Object.defineProperties(video, {
    paused: { get: () => state.paused },
    currentTime: { get: () => state.at, set: (t: number) => void (state.at = t) },
    readyState: { get: () => 2 },
    duration: { get: () => 5 },
    buffered: { get: () => ({ length: 1, start: () => 0, end: () => state.held }) },
  });
  video.pause = () => void (calls.push('pause'), (state.paused = true));
  video.play = () => (calls.push('play'), (state.paused = false), Promise.resolve());
  const ref = { current: video };
  renderHook(() => useStallWatch(ref, 'http://127.0.0.1:1/v.mp4'));
  return { state, calls };
}

describe('a playing video that stands still over its data is started again', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'performance'] }));
  afterEach(() => vi.useRealTimers());

  test.each([
    ['stands at its start with the whole file held', 5, false, ['pause', 'play']],
    ['moves on', 5, true, []],
    ['waits for data it does not hold', 0.05, false, []],
  ])('a video that %s', async (_what, held, moves, expected) => {
    const { state, calls } = stage(0.03, held);
    for (let t = 0; t < stallAfterMs + 2 * stallCheckMs; t += stallCheckMs) {
      if (moves) state.at += stallCheckMs / 1000;
      await vi.advanceTimersByTimeAsync(stallCheckMs);
    }
    expect(calls).toEqual(expected);
  });

  test('a position that stays after a few restarts is left alone; one that moves on is watched again', async () => {
    const { state, calls } = stage(0.03, 5);
    await vi.advanceTimersByTimeAsync(10 * stallAfterMs);
    expect(calls.filter((c) => c === 'play').length).toBe(3);
    state.at = 1;
    await vi.advanceTimersByTimeAsync(2 * stallAfterMs);
    expect(calls.filter((c) => c === 'play').length).toBe(4);
  });
});
