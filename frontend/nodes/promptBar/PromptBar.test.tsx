import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PromptBar } from './PromptBar';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('the prompt bar kept inside the window', () => {
  it('stops asking for frames once it holds still, and measures again on input', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    const runFrames = (max: number) => {
      let ran = 0;
      while (frames.length && ran < max) {
        frames.shift()?.(0);
        ran += 1;
      }
      return ran;
    };
    render(
      <PromptBar isVisible scale={1} offsetTop={100} canvasTheme="dark" width={560} borderRadius={16} fontSize={13}>
        <span>bar</span>
      </PromptBar>,
    );
    act(() => void runFrames(100));
    expect(frames).toHaveLength(0);
    act(() => void window.dispatchEvent(new WheelEvent('wheel', { deltaY: 10 })));
    expect(frames).toHaveLength(1);
    act(() => void runFrames(100));
    expect(frames).toHaveLength(0);
  });
});
