import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { HistoryVideoThumb } from './HistoryVideoThumb';

afterEach(cleanup);

function deferred() {
  const calls: { source: string; resolve: (v: string) => void; reject: (e: Error) => void }[] = [];
  const previewUrlOf = (source: string) => new Promise<string>((resolve, reject) => calls.push({ source, resolve, reject }));
  return { calls, previewUrlOf };
}

const video = () => document.querySelector('video');

it('plays the exchanged address; an answer for an older source is dropped', async () => {
  const d = deferred();
  const { rerender } = render(<HistoryVideoThumb source="https://a" label="甲" previewUrlOf={d.previewUrlOf} />);
  expect(video()?.getAttribute('src')).toBe('https://a');
  rerender(<HistoryVideoThumb source="https://b" label="甲" previewUrlOf={d.previewUrlOf} />);
  await act(async () => d.calls[1].resolve('https://preview/b'));
  await act(async () => d.calls[0].resolve('https://preview/a'));
  expect(video()?.getAttribute('src')).toBe('https://preview/b');
  expect(video()?.getAttribute('aria-label')).toBe('甲');
});

it('a failed exchange shows the unavailable text; a new source tries again', async () => {
  const d = deferred();
  const { rerender } = render(<HistoryVideoThumb source="https://a" label="" previewUrlOf={d.previewUrlOf} />);
  await act(async () => d.calls[0].reject(new Error('视频预览服务返回 500')));
  expect(screen.getByText('预览暂不可用，可使用下载')).toBeTruthy();
  rerender(<HistoryVideoThumb source="assets/videos/b.mp4" label="" previewUrlOf={d.previewUrlOf} />);
  expect(screen.queryByText('预览暂不可用，可使用下载')).toBeNull();
  await act(async () => d.calls[1].resolve('assets/videos/b.mp4'));
  expect(video()?.getAttribute('src')).toBe('assets/videos/b.mp4');
});

it('a project video plays through the media server; one that cannot play shows the unavailable text', async () => {
  const d = deferred();
  (globalThis as { __MIVO_MEDIA_BASE__?: string }).__MIVO_MEDIA_BASE__ = 'http://127.0.0.1:4100/tok/';
  try {
    render(<HistoryVideoThumb source="asset://localhost/%2Fp%2Fv.mp4" label="" previewUrlOf={d.previewUrlOf} />);
    await act(async () => d.calls[0].resolve('asset://localhost/%2Fp%2Fv.mp4'));
    expect(video()?.getAttribute('src')).toBe('http://127.0.0.1:4100/tok/%2Fp%2Fv.mp4');
    await act(async () => video()!.dispatchEvent(new Event('error')));
    expect(screen.getByText('预览暂不可用，可使用下载')).toBeTruthy();
  } finally {
    delete (globalThis as { __MIVO_MEDIA_BASE__?: string }).__MIVO_MEDIA_BASE__;
  }
});
