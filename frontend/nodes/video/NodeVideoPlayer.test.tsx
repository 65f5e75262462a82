import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const frames = vi.hoisted(() => ({ reads: [] as (HTMLCanvasElement | null)[] }));
vi.mock('./shownFrame', async (actual) => ({
  ...(await actual<typeof import('./shownFrame')>()),
  shownFrameCanvas: vi.fn(async () => frames.reads.shift() ?? null),
  shownFrameJpeg: vi.fn(async () => null),
  frameJpeg: vi.fn(() => 'data:image/jpeg;base64,AAAA'),
}));

import { NodeVideoPlayer } from './NodeVideoPlayer';

/** The node's player and, while `workbench` is set, the workbench's player holding the shared ref. */
function Players({ workbench }: { workbench: boolean }) {
  const ref = useRef<HTMLVideoElement | null>(null);
  return (
    <>
      <NodeVideoPlayer src="http://127.0.0.1:1/v.mp4" compact videoRef={ref} testId="node-video" />
      {workbench ? <NodeVideoPlayer src="http://127.0.0.1:1/v.mp4" videoRef={ref} testId="workbench-video" /> : null}
    </>
  );
}

const held = () => document.querySelector('[data-testid="video-player-held-frame"]');

describe('the node player holds its paused frame', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    frames.reads = [];
  });

  const seekedVideo = async (view: ReturnType<typeof render>) => {
    const video = view.getByTestId('node-video') as HTMLVideoElement;
    Object.defineProperty(video, 'readyState', { value: 4 });
    await act(async () => {
      fireEvent.seeked(video);
    });
  };
  const wait = (ms: number) => act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

  it('reads the frame again when a paused seek gave none', async () => {
    frames.reads = [null, null, document.createElement('canvas')];
    const view = render(<Players workbench={false} />);
    await seekedVideo(view);
    expect(held()).toBeNull();
    await wait(2500);
    expect(held()).not.toBeNull();
  });

  it('reads it anew when the workbench hands the element back, keeping a picture it holds', async () => {
    const view = render(<Players workbench={false} />);
    await seekedVideo(view);
    await wait(10000);
    expect(held()).toBeNull();
    view.rerender(<Players workbench />);
    frames.reads = [document.createElement('canvas')];
    view.rerender(<Players workbench={false} />);
    await wait(0);
    expect(held()).not.toBeNull();
    // Handed back again with no frame to read: the held picture stays.
    view.rerender(<Players workbench />);
    view.rerender(<Players workbench={false} />);
    await wait(10000);
    expect(held()).not.toBeNull();
  });
});
