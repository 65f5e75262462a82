// The inputs of `usePersistence` for hook tests over the real store: project "1", a workspace
// store whose graph follows the harness's lists, stable values where the workspace's are stable
// (effects re-run only on what a test changes).
import { useLayoutEffect, useRef, useState, type MutableRefObject } from 'react';
import type { ProjectStoreValue } from '../../../store/ProjectStore';
import { lookupText, uiTextZh } from '../../../shell/i18n/uiText';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../../graph/records';
import { WorkspaceStore } from '../store/WorkspaceStore';
import type { PersistenceInputs } from '../usePersistence';

const t = ((k: string) => k) as never;
// The Chinese texts, for tests that read what the user is shown.
const realText = ((k: string) => lookupText(uiTextZh, k)) as never;
const showToast = () => undefined;
const runGuarded = (async (_label: string, run: () => unknown) => run()) as never;
const view = { pan: { x: 0, y: 0 }, scale: 1, currentViewport: () => ({ zoom: 1, centerX: 0, centerY: 0 }) };

type Nodes = readonly CanvasNodeRecord[];
type Edges = readonly CanvasEdgeRecord[];

export function usePersistenceDeps(store: ProjectStoreValue, parts: { nodes: unknown; nodesRef: MutableRefObject<unknown>; edges: unknown; edgesRef: MutableRefObject<unknown>; setEdges?: (next: never) => void; loadedProjectId?: string; showToast?: (text: string) => void }) {
  const storeRef = useRef(store);
  storeRef.current = store;
  const [workspace] = useState(() => {
    const w = new WorkspaceStore('1');
    w.graph.setNodes(parts.nodes as Nodes);
    w.graph.setEdges(parts.edges as Edges);
    w.view.loadedProjectIdRef.current = parts.loadedProjectId ?? '1';
    w.view.viewportProjectIdRef.current = '1';
    return w;
  });
  useLayoutEffect(() => workspace.graph.setNodes(parts.nodes as Nodes), [workspace, parts.nodes]);
  const models = { modelPreferencesRef: useRef({}), projectModelPreferences: undefined };
  const inputs: PersistenceInputs = {
    workspace,
    services: { t: parts.showToast ? realText : t, showToast: parts.showToast ?? showToast, runGuarded, storeRef },
    writer: 'test-workspace',
    project: store,
    view,
    models: models as unknown as PersistenceInputs['models'],
  };
  return { ...inputs, loadedProjectIdRef: workspace.view.loadedProjectIdRef, viewportProjectIdRef: workspace.view.viewportProjectIdRef };
}
