import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { retryAddress, useRetryingMedia, type RetryingMediaArgs } from './useRetryingMedia';

const args = (content: string, extra: Partial<RetryingMediaArgs> = {}): RetryingMediaArgs => ({ currentProjectId: 'p', nodeId: 'n', content, mediaKind: 'image', ...extra });

describe('RetryingMedia', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('three retries at 180, 360 and 720 ms, then failed', () => {
    const { result } = renderHook((a: RetryingMediaArgs) => useRetryingMedia(a), { initialProps: args('http://x/a.png') });
    const seen: string[] = [];
    for (const delay of [180, 360, 720]) {
      act(() => result.current.schedulePreviewRetry('image'));
      act(() => vi.advanceTimersByTime(delay - 1));
      expect(seen.length + 0).toBe(result.current.mediaRetryAttempt);
      act(() => vi.advanceTimersByTime(1));
      seen.push(result.current.effectiveMediaSrc!);
    }
    expect(seen).toEqual(['http://x/a.png#mivoRetry=1', 'http://x/a.png#mivoRetry=2', 'http://x/a.png#mivoRetry=3']);
    expect(result.current.imageLoadFailed).toBe(false);
    act(() => result.current.schedulePreviewRetry('image'));
    expect(result.current.imageLoadFailed).toBe(true);
  });

  test('a data URL fails at once, without retries', () => {
    const { result } = renderHook(() => useRetryingMedia(args('data:image/png;base64,AAAA')));
    expect(result.current.shouldRetryPreview).toBe(false);
    act(() => result.current.schedulePreviewRetry('image'));
    expect(result.current.imageLoadFailed).toBe(true);
    expect(result.current.effectiveMediaSrc).toBe('data:image/png;base64,AAAA');
  });

  test('a load clears the failure and the pending retry; new content starts at attempt 0', () => {
    const { result, rerender } = renderHook((a: RetryingMediaArgs) => useRetryingMedia(a), { initialProps: args('http://x/a.png') });
    act(() => result.current.schedulePreviewRetry('image'));
    act(() => vi.advanceTimersByTime(180));
    expect(result.current.mediaRetryAttempt).toBe(1);
    act(() => result.current.schedulePreviewRetry('image'));
    act(() => result.current.markPreviewLoaded('image'));
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current.mediaRetryAttempt).toBe(1);
    rerender(args('http://x/b.png'));
    expect(result.current.mediaRetryAttempt).toBe(0);
    expect(result.current.effectiveMediaSrc).toBe('http://x/b.png');
  });

  test('the runtime preview wins over the content', () => {
    const { result } = renderHook(() => useRetryingMedia(args('assets/images/a.png', { runtimePreviewUrl: 'blob:http://x/1' })));
    expect(result.current.resolvedMediaSrc).toBe('blob:http://x/1');
  });
});

test('retry marker joins an existing fragment with "&"', () => {
  expect(retryAddress('http://x/a.mp4#t=1', 2)).toBe('http://x/a.mp4#t=1&mivoRetry=2');
  expect(retryAddress('blob:x', 2)).toBe('blob:x');
  expect(retryAddress(null, 1)).toBeNull();
});
