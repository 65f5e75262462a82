import { act, render } from '@testing-library/react';
import { createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { createStoryboardStore, useStoryboardKeys, type StoryboardState } from './state';

describe('the board store', () => {
  it('takes a value or an update of the latest value, answers it at once and tells its subscribers', () => {
    const s = createStoryboardStore();
    const heard = vi.fn(() => s.get().strokeSize);
    const stop = s.subscribe(() => void heard());
    s.setStrokeSize(8);
    s.setStrokeSize((n) => n + 1);
    s.setStrokeSize((n) => n + 1);
    expect(s.strokeSize).toBe(10);
    expect(s.get().strokeSize).toBe(10);
    expect(heard.mock.results.map((r) => r.value)).toEqual([8, 9, 10]);
    stop();
    s.setStrokeSize(3);
    expect(heard).toHaveBeenCalledTimes(3);
  });

  it('keeps the record and its versions when a setter keeps the value', () => {
    const s = createStoryboardStore();
    const before = s.get();
    const heard = vi.fn();
    s.subscribe(heard);
    s.setActiveTool('brush');
    s.setBoards((list) => list);
    expect(s.get()).toBe(before);
    expect([s.version('activeTool'), s.version('boards')]).toEqual([0, 0]);
    expect(heard).not.toHaveBeenCalled();
    s.setActiveTool('eraser');
    expect([s.version('activeTool'), s.version('boards')]).toEqual([1, 0]);
    expect(before.activeTool).toBe('brush');
  });

  it('gives each board its own values and references', () => {
    const a = createStoryboardStore();
    const b = createStoryboardStore();
    a.undoStackRef.current.push('x');
    a.setBrushPresetList((list) => list.map((p) => ({ ...p, size: 1 })));
    expect(b.undoStackRef.current).toEqual([]);
    expect(b.brushPresetList.every((p) => p.size !== 1)).toBe(true);
  });

  it('renders a component that follows some keys only when one of them changes', () => {
    const s = createStoryboardStore();
    let renders = 0;
    function Follower({ store }: { store: StoryboardState }) {
      useStoryboardKeys(store, ['isReviewMode', 'stripMode']);
      renders += 1;
      return null;
    }
    render(createElement(Follower, { store: s }));
    act(() => {
      s.setStrokeSize(9);
      s.setEraserCursor({ x: 1, y: 2 });
    });
    expect(renders).toBe(1);
    act(() => s.setStripMode('timeline'));
    act(() => s.setIsReviewMode(true));
    expect(renders).toBe(3);
  });
});
