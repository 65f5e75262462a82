// The workspace as node views, generation views, the agent and the storyboard see it:
// one object of stable identity. Reads answer the latest state (call them from handlers
// and effects, not while rendering); changes go through the workspace's one guarded path.
import { createContext, type ComponentType, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import type { Rect } from './geometry';
import type { NodeAssetEntry, NodeCreditLedger } from './nodeApi';
import type { CanvasEdgeRecord, CanvasNodeRecord, CanvasViewport, GraphInsertion, GraphState, HistoryItem } from './records';

export interface CommitOptions {
  /** Toast shown on failure (default "创建节点失败"). */
  errorMessage?: string;
  onError?: (error: unknown) => void;
  suppressToast?: boolean;
}

export type WorkspaceEvent =
  | { type: 'graph'; nodes: readonly CanvasNodeRecord[]; edges: readonly CanvasEdgeRecord[] }
  | { type: 'selection'; selectedIds: readonly string[] }
  | { type: 'project'; projectId: string };

export interface PopupOptions {
  /** Preferred side of the anchor (default right). */
  side?: 'left' | 'right' | 'top' | 'bottom';
  width?: number;
  height?: number;
  testId?: string;
}

/** A model of the workspace's list as this layer sees it; the records are generation's `ModelConfig`. */
export interface WorkspaceModel {
  id: string;
  name: string;
  category: string;
  modelId?: string;
}

/** An entry of the asset library (newest first), as far as plug-ins read it. */
export interface WorkspaceAsset {
  id: string;
  type: string;
  name: string;
  data: string;
  prompt?: string;
}

export interface FreeSpotOptions {
  /** Size of the node to place (default 320 x 180). */
  width?: number;
  height?: number;
  /** Least room kept to every node (default 32). */
  gap?: number;
  /** Moves each candidate before it is tested (the view's clamp); nothing keeps it. */
  constrain?: (x: number, y: number, width: number, height: number) => { x: number; y: number } | null | undefined;
  /** Boxes by their centre the node must not meet, no gap needed (the prompt bars that show). */
  keepClear?: readonly { x: number; y: number; width: number; height: number }[];
}

export interface WorkspaceApi extends NodeCreditLedger {
  getProjectId(): string;
  getNodes(): readonly CanvasNodeRecord[];
  getEdges(): readonly CanvasEdgeRecord[];
  getSelection(): readonly string[];
  /** The view: pan in canvas pixels, scale, and its saved form. */
  getView(): { pan: { x: number; y: number }; scale: number; viewport: CanvasViewport };
  /** Adds nodes (and edges) as one undo step, selects them and saves; undefined on failure. */
  commitInsert(
    label: string,
    build: () => GraphInsertion | null | undefined | Promise<GraphInsertion | null | undefined>,
    options?: CommitOptions,
  ): Promise<GraphInsertion | undefined>;
  /**
   * Changes existing nodes or edges as one undo step; the change is saved like any edit
   * (edge changes at once). `change` gets the latest graph and answers the lists to
   * replace, or null to change nothing. Answers whether something changed.
   */
  commitChange(label: string, change: (graph: GraphState) => Partial<GraphState> | null): boolean;
  select(ids: readonly string[]): void;
  /** Brings a node into view and selects it. */
  focusNode(nodeId: string): void;
  /** Shows `content` in a floating popup beside a screen rectangle; answers the close function. */
  openPopup(anchor: Rect, content: ReactNode | ((close: () => void) => ReactNode), options?: PopupOptions): () => void;
  toast(text: string): void;
  /** Runs a registered canvas action by id (with a menu's choice); false when there is none. */
  runAction(id: string, input?: string): boolean;
  /** Graph, selection and project changes, after they rendered. Answers the unsubscribe function. */
  subscribe(listener: (event: WorkspaceEvent) => void): () => void;

  // ---- Finer steps, for plug-ins that make several changes as one undo step ----
  /** The canvas point at the centre of what shows of the stage (less the rail, the header, the agent column). */
  getViewportCenterWorld(): { x: number; y: number };
  /** A node centre moved so that a node of that size lies inside the visible stage, clear of the chrome over it. */
  constrainNodeToViewport(x: number, y: number, width: number, height: number): { x: number; y: number };
  /** The prompt bars that show, in canvas units by their centre: a new node keeps clear of them. */
  openPromptBarZones(): readonly { x: number; y: number; width: number; height: number }[];
  /** Records the graph as it is now as an undo step (nothing when it equals the last one recorded). */
  pushUndoSnapshot(): void;
  /** Replaces the node list by `update` of the latest one, saved like any edit; records no undo step. */
  updateNodes(update: (prev: readonly CanvasNodeRecord[]) => readonly CanvasNodeRecord[]): void;
  /** Replaces the edge list by `update` of the latest one and saves it at once; records no undo step. */
  updateEdges(update: (prev: readonly CanvasEdgeRecord[]) => readonly CanvasEdgeRecord[]): void;
  /** The workspace's check of a new edge: null when it may be added, else the message to show. */
  validateConnection(nodes: readonly CanvasNodeRecord[], edges: readonly CanvasEdgeRecord[], edge: Pick<CanvasEdgeRecord, 'source' | 'target'>): string | null;
  /** A fresh node of the type centred at (x, y) with the type's defaults, as an insertion that selects it. */
  buildNodeInsertion(type: string, x: number, y: number): GraphInsertion;
  /** The free centre nearest (x, y) on the grid of the node size plus the gap. */
  findFreeSpot(x: number, y: number, nodes: readonly CanvasNodeRecord[], options?: FreeSpotOptions): { x: number; y: number };

  // ---- Generation: models, history and library ----
  /** The whole model list in the user's order, relay settings and per-model keys applied. */
  getModels(): readonly WorkspaceModel[];
  /** The global endpoint ('' = the official channel) and the global API key read at mount. */
  getGlobalApi(): { endpoint: string; key: string };
  /** The open project's generation history, newest first. */
  getHistory(): readonly HistoryItem[];
  /** Replaces the history by `update` of the latest list (the workspace keeps the first 100). */
  updateHistory(update: (prev: readonly HistoryItem[]) => readonly HistoryItem[]): void;
  /** The asset library, newest first. */
  getAssets(): readonly WorkspaceAsset[];
  /** Puts a generated result at the head of the asset library, for the open project. */
  addAsset(entry: NodeAssetEntry): void;
}

export const WorkspaceApiContext = createContext<WorkspaceApi | null>(null);

/**
 * The storyboard board the workspace hosts for one drawing node: the node, looked up afresh
 * on every render, and the calls that end the board. Closing without a save stores nothing.
 */
export interface StoryboardHosting {
  node: CanvasNodeRecord;
  /** The project the node belongs to; the board closes when another one opens. */
  projectId: string;
  /** "dark" unless the interface preferences say "light". */
  canvasTheme: 'dark' | 'light';
  /** The workspace's visible models (generation's `ModelConfig` records). */
  models: readonly unknown[];
  globalApiEndpoint: string;
  /** Stores the picture as the node's content and the document as its `doodleData`, then closes. */
  onSave: (image: string, width: number, height: number, document: unknown) => void;
  onClose: () => void;
}

/** The workspace's models: all of them (in the user's order, relay settings and keys applied),
 * those the open project shows, and the global route (an empty endpoint is the official channel). */
export interface WorkspaceModelLists {
  all: readonly WorkspaceModel[];
  visible: readonly WorkspaceModel[];
  globalApiEndpoint: string;
  globalApiKey: string;
}

/** What the workspace hands its panels besides the API: the theme, the right column and the models. */
export interface WorkspacePanelHost {
  isLight: boolean;
  /** The open storyboard board, or null while none is open (overlay panels only). */
  storyboard?: StoryboardHosting | null;
  /** The right column's width (an interface setting, 280..800 px) and the start of its resize drag. */
  columnWidth: number;
  onColumnResizeStart: (event: ReactMouseEvent) => void;
  /** Closes the right column (it opens from the launcher and with Ctrl/Cmd+J). */
  closeColumn: () => void;
  models: WorkspaceModelLists;
}

/** A panel mounted by the workspace (agent column, review stage, storyboard …). */
export interface WorkspacePanel {
  id: string;
  /** Where it mounts: in the right column while that is open, or over the whole window. */
  area: 'right-column' | 'overlay';
  /** Lower first. */
  order: number;
  Component: ComponentType<{ api: WorkspaceApi; host: WorkspacePanelHost }>;
}

const panels: WorkspacePanel[] = [];
const panelListeners = new Set<() => void>();

/** Adds a panel to the workspace's slot list; answers the function that removes it. */
export function registerWorkspacePanel(panel: WorkspacePanel): () => void {
  panels.push(panel);
  panels.sort((a, b) => a.order - b.order);
  panelListeners.forEach((l) => l());
  return () => {
    const i = panels.indexOf(panel);
    if (i >= 0) panels.splice(i, 1);
    panelListeners.forEach((l) => l());
  };
}

export function workspacePanels(area: WorkspacePanel['area']): readonly WorkspacePanel[] {
  return panels.filter((p) => p.area === area);
}

export function onWorkspacePanelsChanged(listener: () => void): () => void {
  panelListeners.add(listener);
  return () => panelListeners.delete(listener);
}
