import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { useGenerationQuote } from './useGenerationQuote';
import type { QuoteRequest } from './requestPreview';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const video = (prompt: string): QuoteRequest => ({ endpointKind: 'video', request: { model: 'seedance-2.0', prompt } });

test('asked 250 ms after the last change; a change in between cancels the earlier ask', async () => {
  const fetchQuote = vi.fn(async (_kind: string, request: object) => ({ estimatedPoints: String((request as { prompt: string }).prompt).length }));
  const { result, rerender } = renderHook(({ q }) => useGenerationQuote(q, q?.request.prompt as string, fetchQuote), { initialProps: { q: video('a') as QuoteRequest | null } });
  expect(result.current).toEqual({ quote: null, isLoading: true });
  act(() => vi.advanceTimersByTime(200));
  rerender({ q: video('abc') });
  await act(async () => vi.advanceTimersByTime(249));
  expect(fetchQuote).not.toHaveBeenCalled();
  await act(async () => vi.advanceTimersByTime(1));
  expect(fetchQuote).toHaveBeenCalledTimes(1);
  expect(fetchQuote.mock.calls[0][1]).toEqual({ model: 'seedance-2.0', prompt: 'abc' });
  expect(result.current).toEqual({ quote: { estimatedPoints: 3 }, isLoading: false });

  rerender({ q: null });
  expect(result.current).toEqual({ quote: null, isLoading: false });
});

test('a failure leaves no quote; a late answer of a replaced request is dropped', async () => {
  let answer: (v: { estimatedPoints: number }) => void = () => undefined;
  const fetchQuote = vi
    .fn()
    .mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    .mockImplementationOnce(() => Promise.reject(new Error('down')));
  const { result, rerender } = renderHook(({ q }) => useGenerationQuote(q, '', fetchQuote), { initialProps: { q: video('one') } });
  await act(async () => vi.advanceTimersByTime(250));
  rerender({ q: video('two') });
  await act(async () => answer({ estimatedPoints: 99 }));
  expect(result.current).toEqual({ quote: null, isLoading: true });
  await act(async () => vi.advanceTimersByTime(250));
  expect(result.current).toEqual({ quote: null, isLoading: false });
  expect((fetchQuote.mock.calls[0][2] as AbortSignal).aborted).toBe(true);
});
