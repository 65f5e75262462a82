// The hook through which the canvas agent reads and changes the live canvas:
// `getCanvasSummary` for the system prompt and `executeCommands` for the parsed
// commands. `AgentExecutor` takes the workspace's values and callbacks as props;
// `useAgentExecutor` takes them from the workspace API, which is how the agent panel
// reaches the workspace.
import { useEffect, useMemo, useRef } from 'react';
import type { CanvasEdgeRecord, CanvasNodeRecord, GraphState } from '../../core/records';
import type { WorkspaceApi } from '../../core/workspaceApi';
import type { ModelConfig } from '../../generation/models/modelCatalog';
import { buildAgentCanvasSummary } from './summary';
import { executeAgentCommands } from './executeCommands';
import type { AgentExecutorOperations, AgentExecutorProps, AgentWorkingRefs } from './types';

export function agentCanvasSummaryText(working: AgentWorkingRefs): string {
  return JSON.stringify(buildAgentCanvasSummary(working.nodes.current, working.edges.current, working.historyItems.current, working.assets.current));
}

/** Props as the workspace renders them; the working lists follow every changed prop. */
export function AgentExecutor(props: AgentExecutorProps): AgentExecutorOperations {
  const working = useRef<AgentWorkingRefs | null>(null);
  if (!working.current) {
    working.current = { nodes: { current: props.nodes }, edges: { current: props.edges }, historyItems: { current: props.historyItems }, assets: { current: props.assets } };
  }
  const seen = useRef({ nodes: props.nodes, edges: props.edges, historyItems: props.historyItems, assets: props.assets });
  const w = working.current;
  for (const key of ['nodes', 'edges', 'historyItems', 'assets'] as const) {
    if (seen.current[key] !== props[key]) {
      (seen.current as Record<string, unknown>)[key] = props[key];
      (w[key] as { current: unknown }).current = props[key];
    }
  }
  const latest = useRef(props);
  latest.current = props;

  const getCanvasSummary = useMemo(() => () => agentCanvasSummaryText(w), [w]);
  const {
    commitGraphInsertSafely, pushUndoSnapshot, setNodes, setEdges, setHistoryItems, validateConnection, onAssetAdd, reserveCredits, settleCredits,
    refundCredits, getViewportCenterWorld, models, globalApiEndpoint, globalApiKey,
  } = props;
  const executeCommands = useMemo<AgentExecutorOperations['executeCommands']>(
    () => (commands, projectId) => executeAgentCommands(commands, latest.current, w, projectId),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- re-created with its callbacks, models and route, as its callers expect
    [w, commitGraphInsertSafely, pushUndoSnapshot, setNodes, setEdges, setHistoryItems, validateConnection, onAssetAdd, reserveCredits, settleCredits, refundCredits, getViewportCenterWorld, models, globalApiEndpoint, globalApiKey],
  );
  return { getCanvasSummary, executeCommands };
}

/**
 * A list that follows the workspace's latest one and that the executor may write ahead of
 * it. A write comes right after the executor changed the workspace, so the workspace's list
 * of that moment is the one seen: any later change there (an undo back to an older list
 * too) is taken up again.
 */
function followingRef<T>(read: () => T): { current: T } {
  let seen: T | undefined;
  let value: T | undefined;
  let started = false;
  return {
    get current() {
      const live = read();
      if (!started || live !== seen) {
        started = true;
        seen = live;
        value = live;
      }
      return value as T;
    },
    set current(next: T) {
      started = true;
      seen = read();
      value = next;
    },
  };
}

/**
 * The executor on the workspace API. Changes of one batch that follow each other with no
 * render and no other change in between share one undo step, the one recorded before the
 * first of them; after a wait (a run's requests) the next change records a new step.
 */
export function useAgentExecutor(api: WorkspaceApi): AgentExecutorOperations {
  // Set when the executor recorded a step since the last render: the graph it left then.
  const undoMark = useRef<{ stepTaken: boolean; graph: GraphState | null }>({ stepTaken: false, graph: null });
  useEffect(
    () =>
      api.subscribe((event) => {
        if (event.type === 'graph') undoMark.current = { stepTaken: false, graph: null };
      }),
    [api],
  );
  return useMemo(() => {
    const working: AgentWorkingRefs = {
      nodes: followingRef(() => api.getNodes()),
      edges: followingRef(() => api.getEdges()),
      historyItems: followingRef(() => api.getHistory()),
      assets: followingRef(() => api.getAssets()),
    };
    const marked = (stepTaken = undoMark.current.stepTaken) => {
      undoMark.current = { stepTaken, graph: { nodes: api.getNodes(), edges: api.getEdges() } };
    };
    const props = (): AgentExecutorProps => {
      const global = api.getGlobalApi();
      return {
        get nodes() {
          return api.getNodes();
        },
        get edges() {
          return api.getEdges();
        },
        get historyItems() {
          return api.getHistory();
        },
        get assets() {
          return api.getAssets();
        },
        models: api.getModels() as readonly ModelConfig[],
        globalApiEndpoint: global.endpoint,
        globalApiKey: global.key,
        getViewportCenterWorld: () => api.getViewportCenterWorld(),
        constrainNodeToViewport: (x, y, width, height) => api.constrainNodeToViewport(x, y, width, height),
        openPromptBarZones: () => api.openPromptBarZones(),
        commitGraphInsertSafely: async (label, build) => {
          const inserted = await api.commitInsert(label, build);
          if (inserted) marked(true);
          return inserted;
        },
        pushUndoSnapshot: () => {
          const { stepTaken, graph } = undoMark.current;
          if (stepTaken && graph && graph.nodes === api.getNodes() && graph.edges === api.getEdges()) return;
          api.pushUndoSnapshot();
          marked(true);
        },
        setNodes: (update) => {
          api.updateNodes(update as (prev: readonly CanvasNodeRecord[]) => readonly CanvasNodeRecord[]);
          marked();
        },
        setEdges: (update) => {
          api.updateEdges(update as (prev: readonly CanvasEdgeRecord[]) => readonly CanvasEdgeRecord[]);
          marked();
        },
        setHistoryItems: (update) => api.updateHistory(update),
        validateConnection: (nodes, edges, edge) => api.validateConnection(nodes, edges, edge),
        onAssetAdd: (entry) => api.addAsset(entry),
        reserveCredits: (request) => api.reserveCredits(request),
        settleCredits: (id, outcome) => api.settleCredits(id, outcome),
        refundCredits: (id, message) => api.refundCredits(id, message),
        buildNodeInsertion: (type, x, y) => api.buildNodeInsertion(type, x, y),
        findFreeSpot: (x, y, nodes, options) => api.findFreeSpot(x, y, nodes, options),
        getProjectId: () => api.getProjectId(),
      };
    };
    return {
      getCanvasSummary: () => agentCanvasSummaryText(working),
      executeCommands: (commands, projectId) => executeAgentCommands(commands, props(), working, projectId),
    };
  }, [api]);
}
