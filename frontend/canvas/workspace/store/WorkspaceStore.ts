// The workspace's state in one store: the graph (nodes, edges, generation history), the
// selection, the transient interaction, the view's project bookkeeping and the undo history.
// Each part is a record with subscriptions; the mirrors (`…Ref`) always hold the latest value,
// for handlers that run between renders.
import type { Dispatch, MutableRefObject, SetStateAction } from 'react';
import type { TemplateSaveDraft } from '../../../shell/SaveTemplateDialog';
import { readScopedItem } from '../../../shell/storageKeys';
import { sameValue } from '../../graph/equality';
import { type CanvasEdgeRecord, type CanvasNodeRecord, type CanvasViewport, type GraphState, type HistoryItem } from '../../graph/records';
import { UndoHistory } from '../../graph/undo';
import { type Guides, type SnapStart } from '../../interaction/snapping';
import { type BatchConnect, type ConnectionDrag } from '../../layers/EdgeLayer';
import { type MarqueeRect } from '../../layers/Overlays';
import { type Point } from '../../view/viewport';
import { type DanglingConnection, emptyIds, emptySet } from '../shared';
import { ListenerStore } from '../../../core/listenerStore';
import { RecordStore } from '../../../core/recordStore';
import { countGraphNodes } from '../../../core/renderStats';

const typingPauseMs = 300;
const typingLongestHoldMs = 1000;

type Nodes = readonly CanvasNodeRecord[];
type Edges = readonly CanvasEdgeRecord[];
const mirror = <T>(current: T): MutableRefObject<T> => ({ current });

function storedHistory(): readonly HistoryItem[] {
  try {
    const list = JSON.parse(readScopedItem('history_items') ?? '[]');
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export interface GraphFields {
  nodes: Nodes;
  edges: Edges;
  historyItems: readonly HistoryItem[];
}

/** Nodes, edges and the history list: the record holds what the views show, the mirrors the latest. */
export class GraphStore {
  readonly record = new RecordStore<GraphFields>({ nodes: [], edges: [], historyItems: storedHistory() });
  readonly nodesRef = mirror<Nodes>([]);
  readonly edgesRef = mirror<Edges>([]);
  readonly historyItemsRef = mirror(this.record.get().historyItems);
  // The mirrors are written by the setters (and by callers that set them ahead of a setter):
  // a render may show lists older than an update not rendered yet, and must not write them back.
  private handedNodes: Nodes = [];
  private handedEdges: Edges = [];
  // A typed prompt or text is in the mirror at once but reaches the views once the typing
  // pauses: a keystroke draws only its editor. Any other node update hands it over with its own.
  private held = { timer: 0 as ReturnType<typeof setTimeout> | 0, since: 0 };
  /** Told of every change held from the views (the saves follow the mirror at once). */
  readonly heldEdits = new RecordStore({ count: 0 });

  private releaseHeld() {
    if (this.held.timer) clearTimeout(this.held.timer);
    this.held = { timer: 0, since: 0 };
  }
  readonly flushNodes = () => {
    if (!this.held.timer) return;
    this.releaseHeld();
    this.record.set('nodes', this.handedNodes);
  };
  /** When the nodes or edges last changed (a keystroke held from the views counts too). */
  editedAt = 0;
  readonly setNodes = (update: Nodes | ((prev: Nodes) => Nodes)) => {
    const next = typeof update === 'function' ? update(this.nodesRef.current) : update;
    if (next !== this.nodesRef.current) this.editedAt = Date.now();
    this.nodesRef.current = next;
    countGraphNodes(next.length);
    if (next === this.handedNodes) return;
    this.handedNodes = next;
    this.releaseHeld();
    this.record.set('nodes', next);
  };
  readonly setNodesSoon = (update: (prev: Nodes) => Nodes) => {
    const next = update(this.nodesRef.current);
    if (next !== this.nodesRef.current) this.editedAt = Date.now();
    this.nodesRef.current = next;
    countGraphNodes(next.length);
    if (next === this.handedNodes) return;
    this.handedNodes = next;
    const now = Date.now();
    const since = this.held.since || now;
    if (this.held.timer) clearTimeout(this.held.timer);
    if (now - since >= typingLongestHoldMs) {
      this.flushNodes();
      this.record.set('nodes', next);
      return;
    }
    this.held = { timer: setTimeout(this.flushNodes, typingPauseMs), since };
    this.heldEdits.set('count', (n) => n + 1);
  };
  readonly setEdges = (next: Edges) => {
    if (next !== this.edgesRef.current) this.editedAt = Date.now();
    this.edgesRef.current = next;
    if (next === this.handedEdges) return;
    this.handedEdges = next;
    this.record.set('edges', next);
  };
  // The mirror first, as for the nodes: the record's listeners read the mirrors.
  readonly setHistoryItems: Dispatch<SetStateAction<readonly HistoryItem[]>> = (action) => {
    const next = typeof action === 'function' ? action(this.record.get().historyItems) : action;
    this.historyItemsRef.current = next;
    this.record.set('historyItems', next);
  };
  dispose() {
    this.releaseHeld();
  }
}

export interface SelectionFields {
  selectedIds: readonly string[];
  boxSelectedEdgeIds: ReadonlySet<string>;
  frameNodeIds: readonly string[];
}

export class SelectionStore {
  readonly record = new RecordStore<SelectionFields>({ selectedIds: emptyIds, boxSelectedEdgeIds: emptySet, frameNodeIds: emptyIds });
  readonly selectedIdsRef = mirror<readonly string[]>(emptyIds);
  readonly boxSelectedRef = mirror<ReadonlySet<string>>(emptySet);
  readonly setSelectedIds: Dispatch<SetStateAction<readonly string[]>> = (action) => {
    this.record.set('selectedIds', action);
    this.selectedIdsRef.current = this.record.get().selectedIds;
  };
  readonly setBoxSelectedEdgeIds: Dispatch<SetStateAction<ReadonlySet<string>>> = (action) => {
    this.record.set('boxSelectedEdgeIds', action);
    this.boxSelectedRef.current = this.record.get().boxSelectedEdgeIds;
  };
  readonly setFrameNodeIds = this.record.setter('frameNodeIds');
}

export interface AddNodeMenuState {
  isOpen: boolean;
  x: number;
  y: number;
}
const closedMenu: AddNodeMenuState = { isOpen: false, x: 0, y: 0 };

export interface InteractionFields {
  marqueeBox: MarqueeRect | null;
  editModeGroupId: string | null;
  guides: Guides;
  showGridSnap: boolean;
  editingGroupId: string | null;
  editingGroupName: string;
  showColorPicker: boolean;
  connectionDrag: ConnectionDrag | null;
  danglingConnection: DanglingConnection | null;
  batchConnect: BatchConnect | null;
  batchConnectTargetId: string | null;
  canvasAddNodeMenu: AddNodeMenuState;
  showNodePanel: boolean;
  showMinimap: boolean;
}

export type MoveSnapSession = { anchorId: string; movingIds: string[]; start: Map<string, Point>; nodes: Nodes; anchor: Point; snap?: SnapStart };

/** The transient interaction: marquee, group editing, connection drags, menus and panels. */
export class InteractionStore {
  readonly record = new RecordStore<InteractionFields>({
    marqueeBox: null,
    editModeGroupId: null,
    guides: {},
    showGridSnap: true,
    editingGroupId: null,
    editingGroupName: '',
    showColorPicker: false,
    connectionDrag: null,
    danglingConnection: null,
    batchConnect: null,
    batchConnectTargetId: null,
    canvasAddNodeMenu: closedMenu,
    showNodePanel: false,
    showMinimap: false,
  });
  readonly editModeGroupIdRef = mirror<string | null>(null);
  readonly guidesRef = mirror<Guides>({});
  readonly showGridSnapRef = mirror(true);
  readonly connectionDragRef = mirror<ConnectionDrag | null>(null);
  readonly danglingRef = mirror<DanglingConnection | null>(null);
  readonly canvasDragJustEndedRef = mirror(false);
  readonly moveSnapSessionRef = mirror<MoveSnapSession | null>(null);
  // The save-as-template draft lives with the library chrome; the workspace fills this with its setter.
  readonly setTemplateSaveDraftRef = mirror<Dispatch<SetStateAction<TemplateSaveDraft | null>>>(() => undefined);
  /** Closes the storyboard board; the workspace fills it once the board is hosted. */
  readonly closeBoardRef = mirror<() => void>(() => undefined);

  readonly setMarqueeBox = this.record.setter('marqueeBox');
  readonly setEditModeGroupId: Dispatch<SetStateAction<string | null>> = (action) => {
    this.record.set('editModeGroupId', action);
    this.editModeGroupIdRef.current = this.record.get().editModeGroupId;
  };
  readonly setShowGridSnap = this.record.setter('showGridSnap');
  readonly setEditingGroupId = this.record.setter('editingGroupId');
  readonly setEditingGroupName = this.record.setter('editingGroupName');
  readonly setShowColorPicker = this.record.setter('showColorPicker');
  readonly setDanglingConnection: Dispatch<SetStateAction<DanglingConnection | null>> = (action) => {
    this.record.set('danglingConnection', action);
    this.danglingRef.current = this.record.get().danglingConnection;
  };
  readonly setBatchConnect = this.record.setter('batchConnect');
  readonly setBatchConnectTargetId = this.record.setter('batchConnectTargetId');
  readonly setCanvasAddNodeMenu = this.record.setter('canvasAddNodeMenu');
  readonly setShowNodePanel = this.record.setter('showNodePanel');
  readonly setShowMinimap = this.record.setter('showMinimap');
  readonly setConnectionDrag = (drag: ConnectionDrag | null) => {
    this.connectionDragRef.current = drag;
    this.record.set('connectionDrag', drag);
  };
  readonly setAlignmentGuides = (g: Guides) => {
    this.guidesRef.current = g;
    this.record.set('guides', (prev) => (sameValue(prev, g) ? prev : g));
  };
}

/** A mirror whose every new value is told to its listeners at once. */
export class WatchedMirror<T> extends ListenerStore<T> {
  get current(): T {
    return this.value;
  }
  set current(next: T) {
    if (!Object.is(next, this.value)) this.replace(next);
  }
}

export interface ViewFields {
  /** A view to apply once the stage has its size, numbered so a repeat applies again. */
  pendingViewport: { viewport: CanvasViewport; seq: number } | null;
}

/** What a save writes of the graph, each member held by identity (a change makes a new value). */
export interface SavedGraph {
  nodes: readonly CanvasNodeRecord[];
  edges: readonly CanvasEdgeRecord[];
  historyItems: readonly HistoryItem[];
  modelPreferences: unknown;
}
/** Every member the same value (by identity). */
export const sameSavedGraph = (a: SavedGraph, b: SavedGraph) => (Object.keys(a) as (keyof SavedGraph)[]).every((key) => a[key] === b[key]);

/**
 * What the project store holds of the graph and the view on screen: as a load found it, or as
 * this workspace last saved them. Saves are skipped while the workspace still shows it.
 */
export interface StoredCopy {
  /** Null: not the graph on screen. */
  graph: SavedGraph | null;
  /** The graph came with a load: once the one on screen differs it is not held again (an undo back is saved). */
  loaded: boolean;
  viewport: CanvasViewport | null;
  /** The view is one this workspace wrote: a load of the same project leaves it. */
  viewSaved: boolean;
}

/** Which project the graph and the view on screen belong to, and the view to save with the graph. */
export class ViewStore {
  readonly record = new RecordStore<ViewFields>({ pendingViewport: null });
  readonly viewportRef = mirror<CanvasViewport>({ zoom: 1, centerX: 0, centerY: 0 });
  readonly currentProjectIdRef: MutableRefObject<string>;
  /** The project whose graph is confirmed on screen; the project save follows its writes. */
  readonly loadedProjectIdRef = new WatchedMirror('');
  readonly viewportProjectIdRef = mirror('');
  /** What the project store holds of them (null: nothing known since the project was opened). */
  readonly storedRef = mirror<StoredCopy | null>(null);
  readonly setPendingViewport = this.record.setter('pendingViewport');
  constructor(currentProjectId: string) {
    this.currentProjectIdRef = mirror(currentProjectId);
  }
}

export class WorkspaceStore {
  readonly graph = new GraphStore();
  readonly selection = new SelectionStore();
  readonly interaction = new InteractionStore();
  readonly view: ViewStore;
  /** Undo and redo of the graph (nodes and edges only). */
  readonly undo = new UndoHistory();
  constructor(currentProjectId: string) {
    this.view = new ViewStore(currentProjectId);
  }

  private graphNow = (): GraphState => ({ nodes: this.graph.nodesRef.current, edges: this.graph.edgesRef.current });
  readonly pushUndoSnapshot = () => this.undo.push(this.graphNow());
  readonly restore = (state: GraphState | null) => {
    if (!state) return;
    this.graph.setNodes(state.nodes);
    this.graph.setEdges(state.edges);
  };
  readonly undoStep = () => this.restore(this.undo.undoFrom(this.graphNow()));
  readonly redoStep = () => this.restore(this.undo.redoFrom(this.graphNow()));

  /** Ends the transient interaction and selects `ids`. */
  readonly clearCanvasInteraction = (ids: readonly string[] = emptyIds) => {
    const ui = this.interaction;
    ui.setMarqueeBox(null);
    this.selection.setFrameNodeIds(emptyIds);
    ui.setEditingGroupId(null);
    ui.setEditingGroupName('');
    ui.setShowColorPicker(false);
    ui.setDanglingConnection(null);
    ui.setBatchConnect(null);
    ui.setBatchConnectTargetId(null);
    ui.setConnectionDrag(null);
    ui.setCanvasAddNodeMenu(closedMenu);
    this.selection.setBoxSelectedEdgeIds(emptySet);
    ui.setTemplateSaveDraftRef.current(null);
    // A commit changes the canvas under the storyboard board: the board closes unsaved.
    ui.closeBoardRef.current();
    ui.setShowNodePanel(false);
    this.selection.setSelectedIds(ids);
  };
}
