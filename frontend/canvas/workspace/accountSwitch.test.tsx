import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useProjectStore } from '../../store/ProjectStore';
import { setAccountId } from '../../shell/storageKeys';
import type { CanvasNodeRecord } from '../graph/records';
import { usePersistence } from './usePersistence';
import { usePersistenceDeps } from './testing/persistenceDeps';

const node = (id: string) => ({ id, type: 'text', x: 0, y: 0 }) as unknown as CanvasNodeRecord;
const stored = (account: string) => JSON.parse(localStorage.getItem(`mivo_ai_studio_account_${account}_project_data`) ?? '{}');

// The workspace's persistence over the real store, with project "1" loaded.
function useHarness() {
  const store = useProjectStore();
  const [nodes, setNodes] = useState<readonly CanvasNodeRecord[]>([node('a')]);
  const nodesRef = useRef(nodes);
  nodesRef.current = nodes;
  const edgesRef = useRef([]);
  const ws = usePersistenceDeps(store, { nodes, nodesRef, edges: edgesRef.current, edgesRef });
  usePersistence(ws);
  return { setNodes, store, viewportProjectIdRef: ws.viewportProjectIdRef };
}

beforeEach(() => {
  localStorage.clear();
  setAccountId('A');
  localStorage.setItem('mivo_ai_studio_account_B_project_data', JSON.stringify({ '1': { nodes: [node('b-own')], edges: [] } }));
});
afterEach(() => cleanup());

describe('another account signs in while edits wait for their save', () => {
  it('keeps the edit with the first account and writes nothing of it under the second', async () => {
    const { result } = renderHook(useHarness);
    await waitFor(() => expect(result.current.store.isHydrated).toBe(true));
    act(() => result.current.setNodes([node('a'), node('a-edit')]));
    // The session ran out and account B signs in through the recovery overlay before the timers fire.
    act(() => setAccountId('B'));
    // The edit's save lands under A when its timer fires, however late that is.
    await waitFor(() => expect(stored('A')['1'].nodes.map((n: { id: string }) => n.id)).toEqual(['a', 'a-edit']));
    expect(stored('B')['1'].nodes.map((n: { id: string }) => n.id)).toEqual(['b-own']);
    expect(result.current.store.projectData['1'].nodes.map((n) => n.id)).toEqual(['b-own']);
    // B's project "1" is then loaded as another project's: its own view and no undo steps of A's.
    expect(result.current.viewportProjectIdRef.current).toBe('');
  });
});
