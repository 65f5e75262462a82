import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { buildNodeInsertion, findFreeSpot } from '../../canvas/graph/factories';
import { UndoHistory } from '../../canvas/graph/undo';
import { validateConnection } from '../../canvas/interaction/edges';
import type { CanvasEdgeRecord, CanvasNodeRecord, GraphState, HistoryItem } from '../../core/records';
import type { WorkspaceApi, WorkspaceEvent } from '../../core/workspaceApi';
import { modelCatalog } from '../../generation/models/modelCatalog';
import { parseAgentCommands, type AgentCommand } from '../commands/agentCommands';
import { AgentExecutor, useAgentExecutor } from './AgentExecutor';
import { fakeHost } from './testSupport/fakeHost';

/** A workspace API over plain lists with the workspace's own undo history. */
function fakeApi(nodes: CanvasNodeRecord[]) {
  const state: GraphState & { history: readonly HistoryItem[] } = { nodes, edges: [] as CanvasEdgeRecord[], history: [] };
  const undo = new UndoHistory();
  const listeners = new Set<(e: WorkspaceEvent) => void>();
  const api = {
    getProjectId: () => 'p',
    getNodes: () => state.nodes,
    getEdges: () => state.edges,
    getHistory: () => state.history,
    getAssets: () => [],
    getModels: () => modelCatalog,
    getGlobalApi: () => ({ endpoint: '', key: '' }),
    getViewportCenterWorld: () => ({ x: 0, y: 0 }),
    constrainNodeToViewport: (x: number, y: number) => ({ x, y }),
    openPromptBarZones: () => [],
    pushUndoSnapshot: () => undo.push({ nodes: state.nodes, edges: state.edges }),
    updateNodes: (update) => void (state.nodes = update(state.nodes)),
    updateEdges: (update) => void (state.edges = update(state.edges)),
    updateHistory: (update) => void (state.history = update(state.history)),
    commitInsert: async (_label, build) => {
      const insertion = (await build())!;
      undo.push({ nodes: state.nodes, edges: state.edges });
      state.nodes = [...state.nodes, ...insertion.nodes];
      return insertion;
    },
    validateConnection,
    buildNodeInsertion,
    findFreeSpot,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  } as Partial<WorkspaceApi> as WorkspaceApi;
  const undoOnce = () => {
    const back = undo.undoFrom({ nodes: state.nodes, edges: state.edges });
    if (back) Object.assign(state, back);
  };
  const rendered = () => listeners.forEach((l) => l({ type: 'graph', nodes: state.nodes, edges: state.edges }));
  return { api, state, undoOnce, rendered };
}

const commands = (text: string) => parseAgentCommands(text) as AgentCommand[];
const names = (nodes: readonly CanvasNodeRecord[]) => nodes.map((n) => n.name);

describe('useAgentExecutor', () => {
  it('changes of one batch share one undo step; a later batch records its own', async () => {
    const w = fakeApi([{ id: 'a', type: 'text', x: 0, y: 0, name: 'a' }]);
    const { result } = renderHook(() => useAgentExecutor(w.api));
    await act(async () => {
      await result.current.executeCommands(commands('[{"action":"node.update","node":"a","name":"b"},{"action":"node.update","node":"b","name":"c"},{"action":"node.update","node":"c","name":"d"}]'));
    });
    w.rendered();
    await act(async () => {
      await result.current.executeCommands(commands('{"action":"node.update","node":"d","name":"e"}'));
    });
    expect(names(w.state.nodes)).toEqual(['e']);
    w.undoOnce();
    expect(names(w.state.nodes)).toEqual(['d']);
    w.undoOnce();
    expect(names(w.state.nodes)).toEqual(['a']);
    // Back at a list it saw before, the summary follows the workspace again.
    expect(JSON.parse(result.current.getCanvasSummary()).nodes.map((n: { name: string }) => n.name)).toEqual(['a']);
  });

  it('summarises the latest canvas, with the changes of a batch before the workspace renders them', async () => {
    const w = fakeApi([]);
    const { result } = renderHook(() => useAgentExecutor(w.api));
    expect(JSON.parse(result.current.getCanvasSummary())).toMatchObject({ nodeCount: 0, edgeCount: 0 });
    w.state.nodes = [{ id: 'x', type: 'image', x: 1, y: 2 }];
    expect(JSON.parse(result.current.getCanvasSummary())).toMatchObject({ nodeCount: 1, nodes: [{ id: 'x', type: 'image' }] });
    const results = await result.current.executeCommands(commands('[{"action":"node.create","type":"text","name":"新"},{"action":"canvas.inspect"}]'));
    expect(results.map((r) => r.message)).toEqual(['已创建 text 节点“新”。', '画布有 2 个节点、0 条连线。']);
  });
});

describe('AgentExecutor', () => {
  it('keeps its summary function and re-creates the command function with its callbacks', () => {
    const host = fakeHost({ buildNodeInsertion, findFreeSpot, validateConnection });
    const { result, rerender } = renderHook((props) => AgentExecutor(props), { initialProps: host.props });
    const first = result.current;
    rerender({ ...host.props, nodes: [{ id: 'n', type: 'text', x: 0, y: 0 }] });
    expect(result.current.getCanvasSummary).toBe(first.getCanvasSummary);
    expect(result.current.executeCommands).toBe(first.executeCommands);
    expect(JSON.parse(result.current.getCanvasSummary()).nodeCount).toBe(1);
    rerender({ ...host.props, globalApiKey: 'other' });
    expect(result.current.executeCommands).not.toBe(first.executeCommands);
  });
});
