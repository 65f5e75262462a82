import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PromptBar } from './PromptBar';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the prompt bar kept inside the window', () => {
  it('stops asking for frames once it holds still, and measures again on input', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    // A bar well inside the window: nothing to shift.
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockReturnValue(DOMRect.fromRect({ x: 300, y: 200, width: 400, height: 160 }));
    const runFrames = (max: number) => {
      let ran = 0;
      while (frames.length && ran < max) {
        frames.shift()?.(0);
        ran += 1;
      }
      return ran;
    };
    const bar = (text: string) => (
      <PromptBar isVisible scale={1} offsetTop={100} canvasTheme="dark" width={560} borderRadius={16} fontSize={13}>
        <span>{text}</span>
      </PromptBar>
    );
    const view = render(bar('a'));
    act(() => void runFrames(100));
    expect(frames).toHaveLength(0);
    act(() => void window.dispatchEvent(new WheelEvent('wheel', { deltaY: 10 })));
    expect(frames).toHaveLength(1);
    act(() => void runFrames(100));
    expect(frames).toHaveLength(0);
    // A render (its node changed) measures it once more.
    view.rerender(bar('b'));
    expect(frames).toHaveLength(1);
    act(() => void runFrames(100));
    expect(frames).toHaveLength(0);
  });
});
