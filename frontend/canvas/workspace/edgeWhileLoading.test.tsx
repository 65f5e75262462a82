import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useProjectStore } from '../../store/ProjectStore';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../graph/records';
import { usePersistence } from './usePersistence';
import { usePersistenceDeps } from './testing/persistenceDeps';

const node = (id: string) => ({ id, type: 'text', x: 0, y: 0 }) as unknown as CanvasNodeRecord;
const edge = { id: 'e1', source: 'a', target: 'b' } as unknown as CanvasEdgeRecord;
const storedEdges = () => JSON.parse(localStorage.getItem('mivo_ai_studio_project_data') ?? '{}')['1']?.edges ?? [];

// Project "1" is shown but not yet confirmed loaded.
function useHarness() {
  const store = useProjectStore();
  const [nodes] = useState<readonly CanvasNodeRecord[]>([node('a'), node('b')]);
  const nodesRef = useRef(nodes);
  const [edges, setEdgesState] = useState<readonly CanvasEdgeRecord[]>([]);
  const edgesRef = useRef(edges);
  // A render that changes neither nodes nor edges (the confirmation of a load can come in one).
  const [, rerender] = useState(0);
  const setEdges = (next: readonly CanvasEdgeRecord[]) => {
    edgesRef.current = next;
    setEdgesState(next);
  };
  const ws = usePersistenceDeps(store, { nodes, nodesRef, edges, edgesRef, setEdges, loadedProjectId: '' });
  const api = usePersistence(ws);
  return { api, store, loadedProjectIdRef: ws.loadedProjectIdRef, rerender };
}

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

describe('an edge change made before the project is confirmed loaded', () => {
  it('is written when loading is confirmed, without waiting for another edit', async () => {
    const { result } = renderHook(useHarness);
    await waitFor(() => expect(result.current.store.isHydrated).toBe(true));
    act(() => result.current.api.updateEdges(() => [edge]));
    await act(() => new Promise((r) => setTimeout(r, 300)));
    expect(storedEdges()).toEqual([]);
    act(() => {
      result.current.loadedProjectIdRef.current = '1';
      result.current.rerender((n) => n + 1);
    });
    await waitFor(() => expect(storedEdges().map((e: { id: string }) => e.id)).toEqual(['e1']));
  });
});
