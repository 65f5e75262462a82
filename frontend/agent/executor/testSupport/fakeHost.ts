// A workspace for executor tests: plain lists behind the executor's props, with every
// call recorded. The canvas helpers (node factory, free spot, connection check) are
// handed in by the tests, which may use the workspace's real ones.
import { vi } from 'vitest';
import type { CanvasEdgeRecord, CanvasNodeRecord, GraphInsertion, HistoryItem } from '../../../core/records';
import { modelCatalog, type ModelConfig } from '../../../generation/models/modelCatalog';
import type { AgentExecutorProps, AgentWorkingRefs } from '../types';
import type { AgentSummaryAsset } from '../summary';

export interface FakeHost {
  props: AgentExecutorProps;
  working: AgentWorkingRefs;
  state: { nodes: readonly CanvasNodeRecord[]; edges: readonly CanvasEdgeRecord[]; history: readonly HistoryItem[]; assets: AgentSummaryAsset[]; selected: string[] };
  calls: string[];
}

export function fakeHost(
  helpers: Pick<AgentExecutorProps, 'buildNodeInsertion' | 'findFreeSpot' | 'validateConnection'>,
  options: { nodes?: CanvasNodeRecord[]; edges?: CanvasEdgeRecord[]; models?: readonly ModelConfig[]; center?: { x: number; y: number }; over?: Partial<AgentExecutorProps> } = {},
): FakeHost {
  const state: FakeHost['state'] = { nodes: options.nodes ?? [], edges: options.edges ?? [], history: [], assets: [], selected: [] };
  const calls: string[] = [];
  let reservations = 0;
  const props: AgentExecutorProps = {
    nodes: state.nodes,
    edges: state.edges,
    historyItems: state.history,
    assets: state.assets,
    models: options.models ?? modelCatalog,
    globalApiEndpoint: '',
    globalApiKey: 'test-key',
    getViewportCenterWorld: () => options.center ?? { x: 0, y: 0 },
    commitGraphInsertSafely: vi.fn(async (label: string, build: () => GraphInsertion) => {
      const insertion = build();
      calls.push(`insert ${label}`);
      state.nodes = [...state.nodes, ...insertion.nodes];
      state.selected = insertion.selectedIds ?? [];
      return insertion;
    }),
    pushUndoSnapshot: vi.fn(() => void calls.push('undo step')),
    setNodes: vi.fn((update) => void (state.nodes = update(state.nodes))),
    setEdges: vi.fn((update) => void (state.edges = update(state.edges))),
    setHistoryItems: vi.fn((update) => void (state.history = update(state.history))),
    onAssetAdd: vi.fn((entry) => void state.assets.unshift(entry)),
    reserveCredits: vi.fn(() => `cloud-credit-${++reservations}`),
    settleCredits: vi.fn(),
    refundCredits: vi.fn(),
    getProjectId: () => 'project-1',
    ...helpers,
    ...options.over,
  };
  const working: AgentWorkingRefs = {
    nodes: { current: state.nodes },
    edges: { current: state.edges },
    historyItems: { current: state.history },
    assets: { current: state.assets },
  };
  return { props, working, state, calls };
}
