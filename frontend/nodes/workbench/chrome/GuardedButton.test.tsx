import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { useShownEnabled } from './GuardedButton';

describe('a greyed workbench button', () => {
  afterEach(() => vi.unstubAllGlobals());

  test('takes no press made before its enabled look was on screen, also one the page handles late', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    const { result, rerender } = renderHook(({ disabled }) => useShownEnabled(disabled), { initialProps: { disabled: true } });
    const pressedAt = performance.now();
    const press = (timeStamp: number) => result.current({ timeStamp, isTrusted: true });
    rerender({ disabled: false });
    // Enabled in the page; then drawn so, not yet on screen.
    expect(press(performance.now())).toBe(false);
    frames.shift()!(0);
    expect(press(performance.now())).toBe(false);
    frames.shift()!(0);
    expect(press(performance.now())).toBe(false);
    frames.shift()!(0);
    // Handled now, pressed while it showed greyed.
    expect(press(pressedAt)).toBe(false);
    expect(press(performance.now())).toBe(true);
    // Greyed again before its enabled look came: no press counts.
    rerender({ disabled: true });
    rerender({ disabled: false });
    expect(press(performance.now())).toBe(false);
  });

  test('a button never greyed takes every press; a script click is no press on screen', () => {
    const { result, rerender } = renderHook(({ disabled }) => useShownEnabled(disabled), { initialProps: { disabled: false } });
    expect(result.current({ timeStamp: 0, isTrusted: true })).toBe(true);
    rerender({ disabled: true });
    expect(result.current({ timeStamp: performance.now(), isTrusted: false })).toBe(true);
  });
});
