import { act, cleanup, render } from '@testing-library/react';
import { useLayoutEffect, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CanvasNodeRecord } from '../../graph/records';
import { RecordStore, useRecord } from '../../../core/recordStore';
import { WorkspaceStore } from './WorkspaceStore';

const node = (id: string) => ({ id, type: 'text', x: 0, y: 0 }) as unknown as CanvasNodeRecord;
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('a record', () => {
  it('tells its listeners of a change and of nothing else', () => {
    const r = new RecordStore({ a: 1, b: 'x' });
    const heard = vi.fn();
    r.subscribe(heard);
    r.set('a', 1);
    r.setter('b')('x');
    expect(heard).not.toHaveBeenCalled();
    r.set('a', (n) => n + 1);
    expect(r.get()).toEqual({ a: 2, b: 'x' });
    expect(heard).toHaveBeenCalledTimes(1);
    expect(r.setter('a')).toBe(r.setter('a'));
  });

  it('renders a reader on a change of its record, including one made before it subscribed', () => {
    const graph = new RecordStore({ n: 0 });
    const other = new RecordStore({ m: 0 });
    let renders = 0;
    function Reader({ children }: { children?: ReactNode }) {
      renders += 1;
      return (
        <span data-testid="n">
          {useRecord(graph).n}
          {children}
        </span>
      );
    }
    // A child's layout effect runs before its parent subscribes.
    function Early() {
      useLayoutEffect(() => graph.set('n', 5), []);
      return null;
    }
    const view = render(
      <Reader>
        <Early />
      </Reader>,
    );
    expect(view.getByTestId('n').textContent).toBe('5');
    const before = renders;
    act(() => other.set('m', 1));
    expect(renders).toBe(before);
    act(() => graph.set('n', 6));
    expect(view.getByTestId('n').textContent).toBe('6');
    expect(renders).toBe(before + 1);
  });
});

describe('the workspace store', () => {
  it('shows a typed change once typing pauses, while its mirror has it at once', () => {
    vi.useFakeTimers();
    const ws = new WorkspaceStore('p1');
    ws.graph.setNodes([node('a')]);
    const typed = [node('a'), node('b')];
    ws.graph.setNodesSoon(() => typed);
    expect(ws.graph.nodesRef.current).toBe(typed);
    expect(ws.graph.record.get().nodes).toHaveLength(1);
    vi.advanceTimersByTime(300);
    expect(ws.graph.record.get().nodes).toBe(typed);
    // Another update hands a held one over with its own.
    ws.graph.setNodesSoon((prev) => [...prev, node('c')]);
    ws.graph.setNodes((prev) => [...prev, node('d')]);
    expect(ws.graph.record.get().nodes.map((n) => n.id)).toEqual(['a', 'b', 'c', 'd']);
    ws.graph.dispose();
  });

  it('undoes and redoes the graph, and ends every interaction with a new selection', () => {
    const ws = new WorkspaceStore('p1');
    const closeBoard = vi.fn();
    ws.interaction.closeBoardRef.current = closeBoard;
    ws.graph.setNodes([node('a')]);
    ws.pushUndoSnapshot();
    ws.graph.setNodes([node('a'), node('b')]);
    ws.undoStep();
    expect(ws.graph.nodesRef.current.map((n) => n.id)).toEqual(['a']);
    ws.redoStep();
    expect(ws.graph.nodesRef.current.map((n) => n.id)).toEqual(['a', 'b']);

    ws.interaction.setShowColorPicker(true);
    ws.interaction.setDanglingConnection({ isOpen: true, source: 'a', sourceHandle: 'right', x: 0, y: 0, startX: 0, startY: 0 });
    ws.selection.setBoxSelectedEdgeIds(new Set(['e']));
    ws.clearCanvasInteraction(['b']);
    expect(ws.interaction.record.get()).toMatchObject({ showColorPicker: false, danglingConnection: null });
    expect(ws.interaction.danglingRef.current).toBeNull();
    expect(ws.selection.boxSelectedRef.current.size).toBe(0);
    expect(ws.selection.selectedIdsRef.current).toEqual(['b']);
    expect(closeBoard).toHaveBeenCalledTimes(1);
  });
});
