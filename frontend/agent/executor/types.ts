// What the agent executor is given by its host and what it answers.
import type { NodeAssetEntry, NodeCreditLedger } from '../../core/nodeApi';
import type { CanvasEdgeRecord, CanvasNodeRecord, GraphInsertion, HistoryItem } from '../../core/records';
import type { FreeSpotOptions } from '../../core/workspaceApi';
import type { ModelConfig } from '../../generation/models/modelCatalog';
import type { AgentCommand } from '../commands/agentCommands';
import type { AgentSummaryAsset } from './summary';
import type { AgentRunRequests } from './runAgentNode';

/** The outcome of one command, shown as one line of the chat ("✓" or "✗"). */
export interface AgentCommandResult {
  ok: boolean;
  action: string;
  message: string;
}

type Updater<T> = (update: (prev: readonly T[]) => readonly T[]) => void;

export interface AgentExecutorProps extends NodeCreditLedger {
  nodes: readonly CanvasNodeRecord[];
  edges: readonly CanvasEdgeRecord[];
  /** Newest first. */
  historyItems: readonly HistoryItem[];
  /** The asset library, newest first. */
  assets: readonly AgentSummaryAsset[];
  /** The whole catalog in the user's order, relay settings applied. */
  models: readonly ModelConfig[];
  globalApiEndpoint: string;
  globalApiKey: string;
  getViewportCenterWorld: () => { x: number; y: number };
  /** Keeps an automatically placed node inside the visible canvas, clear of the chrome (absent: unchanged). */
  constrainNodeToViewport?: (x: number, y: number, width: number, height: number) => { x: number; y: number };
  /** The prompt bars that show, which an automatically placed node keeps clear of (absent: none). */
  openPromptBarZones?: () => readonly { x: number; y: number; width: number; height: number }[];
  /** Records an undo step, adds the built nodes and selects them; undefined (or null) on failure. */
  commitGraphInsertSafely: (label: string, build: () => GraphInsertion) => Promise<GraphInsertion | null | undefined>;
  pushUndoSnapshot: () => void;
  setNodes: Updater<CanvasNodeRecord>;
  setEdges: Updater<CanvasEdgeRecord>;
  setHistoryItems: Updater<HistoryItem>;
  validateConnection: (nodes: readonly CanvasNodeRecord[], edges: readonly CanvasEdgeRecord[], edge: CanvasEdgeRecord) => string | null | undefined;
  onAssetAdd: (entry: NodeAssetEntry) => void;
  /** The workspace's node factory and free-spot search (the agent does not reach into the canvas). */
  buildNodeInsertion: (type: string, x: number, y: number) => GraphInsertion;
  findFreeSpot: (x: number, y: number, nodes: readonly CanvasNodeRecord[], options?: FreeSpotOptions) => { x: number; y: number };
  /** The open project: runs read its media and write nothing once another project is open. */
  getProjectId?: () => string;
  /** Replaces request functions (tests). */
  requests?: Partial<AgentRunRequests>;
}

export interface AgentExecutorOperations {
  /** The live canvas as compact JSON for the system prompt. */
  getCanvasSummary: () => string;
  /**
   * Carries out the commands one by one; one result per command, in order; never rejects.
   * `projectId`: the project they were written for (default: the one open at the call);
   * once another project is open, the commands left are not carried out.
   */
  executeCommands: (commands: readonly AgentCommand[], projectId?: string) => Promise<AgentCommandResult[]>;
}

/** The executor's latest lists: set from the host, and written by the executor right after each change. */
export interface AgentWorkingRefs {
  nodes: { current: readonly CanvasNodeRecord[] };
  edges: { current: readonly CanvasEdgeRecord[] };
  historyItems: { current: readonly HistoryItem[] };
  assets: { current: readonly AgentSummaryAsset[] };
}
