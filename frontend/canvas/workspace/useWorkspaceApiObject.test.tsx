import { act, cleanup, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../../core/records';
import type { WorkspaceEvent } from '../../core/workspaceApi';
import { popupPosition, useWorkspaceApiObject, type WorkspaceApiSources } from './useWorkspaceApiObject';

const node = (id: string, x = 0, y = 0) => ({ id, type: 'text', x, y }) as CanvasNodeRecord;
const edge = (id: string, from: string, to: string) => ({ id, sourceId: from, targetId: to }) as unknown as CanvasEdgeRecord;

function sources(over: Partial<WorkspaceApiSources> = {}): WorkspaceApiSources {
  const nodes = [node('a'), node('b', 100, 50)];
  const edges: CanvasEdgeRecord[] = [];
  return {
    currentProjectIdRef: { current: 'p1' },
    nodesRef: { current: nodes },
    edgesRef: { current: edges },
    selectedIdsRef: { current: [] },
    panRef: { current: { x: 10, y: 20 } },
    scaleRef: { current: 1.5 },
    currentViewport: () => ({ zoom: 1.5, centerX: 0, centerY: 0 }),
    commitGraphInsertSafely: vi.fn(async () => undefined),
    pushUndoSnapshot: vi.fn(),
    setNodes: vi.fn(),
    updateEdges: vi.fn(),
    select: vi.fn(),
    centerOn: vi.fn(),
    showToast: vi.fn(),
    runAction: vi.fn(() => true),
    getViewportCenterWorld: () => ({ x: 0, y: 0 }),
    constrainNodeToViewport: (x, y) => ({ x, y }),
    openPromptBarZones: () => [],
    models: () => [],
    globalApi: () => ({ endpoint: '', key: '' }),
    historyRef: { current: [] },
    updateHistory: vi.fn(),
    assets: () => [],
    addAsset: vi.fn(),
    ledger: { reserveCredits: vi.fn(() => 'r1'), settleCredits: vi.fn(), refundCredits: vi.fn() },
    nodes,
    edges,
    selectedIds: [],
    currentProjectId: 'p1',
    ...over,
  };
}

afterEach(cleanup);

describe('workspace API object', () => {
  it('keeps its identity across renders and reads the latest state', () => {
    const first = sources();
    const { result, rerender } = renderHook((s: WorkspaceApiSources) => useWorkspaceApiObject(s), { initialProps: first });
    const api = result.current.api;
    const later = sources({ currentProjectIdRef: { current: 'p2' }, selectedIdsRef: { current: ['b'] } });
    rerender(later);
    expect(result.current.api).toBe(api);
    expect(api.getProjectId()).toBe('p2');
    expect(api.getSelection()).toEqual(['b']);
    expect(api.getView()).toEqual({ pan: { x: 10, y: 20 }, scale: 1.5, viewport: { zoom: 1.5, centerX: 0, centerY: 0 } });
    expect(api.runAction('add-node', 'image')).toBe(true);
    expect(later.runAction).toHaveBeenCalledWith('add-node', 'image');
    expect(first.runAction).not.toHaveBeenCalled();
  });

  it('a change is one undo step on the latest graph; no change takes none', () => {
    const s = sources();
    const { api } = renderHook(() => useWorkspaceApiObject(s)).result.current;
    expect(api.commitChange('nothing', () => null)).toBe(false);
    expect(api.commitChange('same lists', (g) => ({ nodes: g.nodes, edges: g.edges }))).toBe(false);
    expect(s.pushUndoSnapshot).not.toHaveBeenCalled();

    const moved = [node('a', 5, 5), s.nodesRef.current[1]];
    const linked = [edge('e1', 'a', 'b')];
    expect(api.commitChange('move and link', () => ({ nodes: moved, edges: linked }))).toBe(true);
    expect(s.pushUndoSnapshot).toHaveBeenCalledTimes(1);
    expect(s.setNodes).toHaveBeenCalledWith(moved);
    const updater = vi.mocked(s.updateEdges).mock.calls[0][0];
    expect(updater([])).toBe(linked);
  });

  it('focusing a node centres and selects it; an unknown id does nothing', () => {
    const s = sources();
    const { api } = renderHook(() => useWorkspaceApiObject(s)).result.current;
    api.focusNode('b');
    expect(s.centerOn).toHaveBeenCalledWith(s.nodesRef.current[1]);
    expect(s.select).toHaveBeenCalledWith(['b']);
    api.focusNode('gone');
    expect(s.centerOn).toHaveBeenCalledTimes(1);
  });

  it('reports graph, selection and project changes after they render, until unsubscribed', () => {
    const events: WorkspaceEvent[] = [];
    const { result, rerender } = renderHook((s: WorkspaceApiSources) => useWorkspaceApiObject(s), { initialProps: sources() });
    const off = result.current.api.subscribe((e) => events.push(e));
    rerender(sources({ selectedIds: ['a'], currentProjectId: 'p9' }));
    expect(events.map((e) => e.type).sort()).toEqual(['graph', 'project', 'selection']);
    expect(events.find((e) => e.type === 'selection')).toEqual({ type: 'selection', selectedIds: ['a'] });
    off();
    rerender(sources({ selectedIds: ['b'] }));
    expect(events).toHaveLength(3);
  });

  it('opens a popup beside its rectangle, kept inside the window, and closes it by the answered function', () => {
    let api!: ReturnType<typeof useWorkspaceApiObject>['api'];
    function Host() {
      const o = useWorkspaceApiObject(sources());
      api = o.api;
      return <>{o.popups}</>;
    }
    render(<Host />);
    let close!: () => void;
    act(() => {
      close = api.openPopup({ x: 100, y: 40, width: 50, height: 20 }, <span>beside</span>, { width: 200, testId: 'p-right' });
      api.openPopup({ x: innerWidth - 60, y: innerHeight - 30, width: 50, height: 20 }, (done) => <button onClick={done}>off-edge</button>, { width: 200, height: 100, testId: 'p-edge' });
    });
    expect(screen.getByTestId('p-right').style.left).toBe('158px');
    expect(screen.getByTestId('p-right').style.top).toBe('40px');
    const edgeStyle = screen.getByTestId('p-edge').style;
    expect(parseFloat(edgeStyle.left) + 200).toBeLessThanOrEqual(innerWidth - 8);
    expect(parseFloat(edgeStyle.top) + 100).toBeLessThanOrEqual(innerHeight - 8);
    act(() => close());
    expect(screen.queryByTestId('p-right')).toBeNull();
    act(() => screen.getByText('off-edge').click());
    expect(screen.queryByTestId('p-edge')).toBeNull();
  });

  it.each([
    ['right with room', { x: 100, y: 40, width: 50, height: 20 }, { width: 200 }, { left: 158, top: 40 }],
    ['right without room flips left', { x: 900, y: 40, width: 50, height: 20 }, { width: 200 }, { left: 692, top: 40 }],
    ['left without room flips right', { x: 20, y: 40, width: 50, height: 20 }, { side: 'left', width: 200 }, { left: 78, top: 40 }],
    ['bottom without room flips up', { x: 100, y: 700, width: 50, height: 20 }, { side: 'bottom', height: 100 }, { left: 100, top: 592 }],
    ['no room either side: held inside', { x: 100, y: 760, width: 50, height: 20 }, { width: 900, height: 300 }, { left: 92, top: 492 }],
  ] as const)('places a popup: %s', (_name, anchor, options, expected) => {
    expect(popupPosition(anchor, options, { width: 1000, height: 800 })).toEqual(expected);
  });
});
