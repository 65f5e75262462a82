import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { CanvasNodeRecord } from '../graph/records';
import { savedBoardNodeSize, useStoryboardHosting, type StoryboardHostingDeps } from './useStoryboardHosting';

const node = (id: string, type = 'doodle', extra: Partial<CanvasNodeRecord> = {}) => ({ id, type, x: 5, y: 6, width: 320, height: 180, content: 'old', ...extra }) as CanvasNodeRecord;

function host(initial: readonly CanvasNodeRecord[]) {
  let nodes = initial;
  const deps = (): StoryboardHostingDeps => ({
    nodes,
    setNodes: (update) => {
      nodes = update(nodes);
    },
    currentProjectId: 'p1',
    nodeScale: 1,
    canvasTheme: 'light',
    models: [],
    globalApiEndpoint: '',
  });
  const hook = renderHook((d: StoryboardHostingDeps) => useStoryboardHosting(d), { initialProps: deps() });
  return { hook, nodes: () => nodes, refresh: (over: Partial<StoryboardHostingDeps> = {}) => hook.rerender({ ...deps(), ...over }) };
}

describe('hosting the storyboard board', () => {
  it('opens for drawing nodes only and hands the board its node', () => {
    const h = host([node('d'), node('i', 'image')]);
    act(() => h.hook.result.current.open('i'));
    expect(h.hook.result.current.hosting).toBeNull();
    act(() => h.hook.result.current.open('d'));
    expect(h.hook.result.current.isOpen()).toBe(true);
    expect(h.hook.result.current.hosting).toMatchObject({ node: { id: 'd' }, projectId: 'p1', canvasTheme: 'light' });
  });

  it('writes the picture, the document and the picture size into the node and closes', () => {
    const h = host([node('d', 'doodle', { name: 'n', doodleData: { old: true } })]);
    act(() => h.hook.result.current.open('d'));
    const doc = { version: 3 };
    act(() => h.hook.result.current.hosting?.onSave('data:image/png;base64,X', 2048, 858, doc));
    expect(h.nodes()[0]).toEqual({ id: 'd', type: 'doodle', x: 5, y: 6, width: 430, height: 180, content: 'data:image/png;base64,X', name: 'n', doodleData: doc });
    h.refresh();
    expect(h.hook.result.current.hosting).toBeNull();
  });

  it('closes without a save when its node leaves or the project changes', () => {
    const h = host([node('d')]);
    act(() => h.hook.result.current.open('d'));
    h.refresh({ nodes: [] });
    expect(h.hook.result.current.isOpen()).toBe(false);
    h.refresh();
    act(() => h.hook.result.current.open('d'));
    h.refresh({ currentProjectId: 'p2' });
    expect(h.hook.result.current.isOpen()).toBe(false);
    expect(h.nodes()[0].content).toBe('old');
  });

  it.each([
    [1920, 1080, 1, { width: 320, height: 180 }],
    [2048, 858, 1, { width: 430, height: 180 }],
    [1080, 1080, 1, { width: 180, height: 180 }],
    [1080, 1920, 1, { width: 180, height: 320 }],
    [1920, 1080, 2, { width: 592, height: 333 }],
  ])('sizes a %s x %s picture at node scale %s', (w, h, scale, size) => {
    expect(savedBoardNodeSize(w, h, scale)).toEqual(size);
  });
});
