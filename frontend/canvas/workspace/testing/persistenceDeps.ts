// The deps of `usePersistence` for hook tests over the real store: project "1", stable
// values where the workspace's are stable (effects re-run only on what a test changes).
import { useRef, type MutableRefObject } from 'react';
import type { ProjectStoreValue } from '../../../store/ProjectStore';
import type { PersistenceDeps } from '../usePersistence';

const t = (k: string) => k;
const showToast = () => undefined;
const pan = { x: 0, y: 0 };
const view = { zoom: 1, centerX: 0, centerY: 0 };
const currentViewport = () => view;
const noHistory: unknown[] = [];

export function usePersistenceDeps(store: ProjectStoreValue, parts: { nodes: unknown; nodesRef: MutableRefObject<unknown>; edges: unknown; edgesRef: MutableRefObject<unknown>; setEdges?: (next: never) => void; loadedProjectId?: string }): PersistenceDeps {
  const storeRef = useRef(store);
  storeRef.current = store;
  const refs = {
    modelPreferencesRef: useRef({}),
    historyItemsRef: useRef([]),
    selectionBaselineRef: useRef(null),
    viewportRef: useRef(view),
    currentProjectIdRef: useRef('1'),
    loadedProjectIdRef: useRef(parts.loadedProjectId ?? '1'),
    viewportProjectIdRef: useRef('1'),
    storedBaselineRef: useRef(null),
    historyBaselineRef: useRef([]),
  };
  return {
    t,
    showToast,
    store,
    currentProjectId: store.currentProjectId,
    isHydrated: store.isHydrated,
    saveMode: store.saveMode,
    storeRef,
    saveOwnSnapshot: (id: string, s: unknown) => storeRef.current.saveProjectSnapshot(id, s),
    projectModelPreferences: undefined,
    nodes: parts.nodes,
    edges: parts.edges,
    nodesRef: parts.nodesRef,
    edgesRef: parts.edgesRef,
    historyItems: noHistory,
    setEdges: parts.setEdges ?? (() => undefined),
    pan,
    scale: 1,
    currentViewport,
    ...refs,
  } as unknown as PersistenceDeps;
}
