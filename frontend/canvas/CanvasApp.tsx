// The canvas workspace: graph state, undo, view, persistence wiring and the stage.
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { connectableNodeTypes } from '../agent/connectableNodeTypes';
import { CanvasNodeMemo, type CanvasNodeCallbacks, type NodeSizeConfig } from '../nodes/CanvasNodeMemo';
import { isTypingTarget } from '../nodes/isTypingTarget';
import { defaultNodeSize } from '../core/nodeKinds';
import { logError, logInfo, logWarn } from '../shell/appLog';
import { useI18n } from '../shell/i18n/I18nProvider';
import { isDesktop } from '../shell/ipc';
import { useToast } from '../shell/useToast';
import { versionLabel } from '../shell/version';
import { readScopedItem, writeScopedItem } from '../store/storageKeys';
import { readUiPreferences } from '../store/uiPreferences';
import { sameGraph, sameValue } from './graph/equality';
import { buildNodeInsertion, cloneNodeForClipboard, findFreeSpot, needsGeneratedName, nextNodeName, normalizeNodeNames } from './graph/factories';
import { historyEntryId, newCopyId, newGroupId } from './graph/ids';
import {
  maxHistoryItems,
  nodeSizeDefaults,
  nodeSizers,
  type CanvasEdgeRecord,
  type CanvasNodeRecord,
  type CanvasViewport,
  type GraphInsertion,
  type GraphState,
  type HistoryItem,
} from './graph/records';
import { projectDataText } from '../store/recordJson';
import { SpatialIndex } from './graph/spatialIndex';
import { UndoHistory } from './graph/undo';
import { addEdgeIfValid, createEdge, selfConnectionMessage, validateConnection } from './interaction/edges';
import { addNodeMenuPosition, boxFromPoints, edgesInBox, isMultiDragTarget, nodesInBox, selectionAfterClick } from './interaction/selection';
import { arrangeNodes, snapFrom, snapStart, type ArrangeMode, type Guides, type SnapStart } from './interaction/snapping';
import { BatchConnectPreview, CanvasEdge, ConnectionPreview, groupEdgeBounds, routedEdgeBounds, routedEdgePath, type BatchConnect, type ConnectionDrag } from './layers/EdgeLayer';
import { collectGroups, GroupLayer, isGroupColor, SelectionToolbar, type GroupInfo } from './layers/GroupLayer';
import { AddNodeMenu, addNodeMenuHeight, addNodeMenuItems, menuSizesOfScale, AlignmentGuides, EmptyCanvasHint, MarqueeBox, SelectionFrame, unionRect, type MarqueeRect } from './layers/Overlays';
import { ZoomToolbar, Minimap } from './layers/ViewControls';
import { BottomLeftBlock } from './layers/BottomLeftBlock';
import { useCanvasClipboard } from './clipboard/useCanvasClipboard';
import { focusNodeText, useCanvasMarks } from './shortcuts/useCanvasMarks';
import { useWorkspaceShortcuts } from './shortcuts/useWorkspaceShortcuts';
import { useMediaDownloads } from './downloads/useMediaDownloads';
import { snapshotRevisionOf, useProjectStore } from '../store/ProjectStore';
import { ExitSaveDialog, useDesktopCloseFlow, usePersistCurrentProject, useSaveGuards } from '../store/saveGuards';
import { normalizeProjectSnapshot as normalizeStoredSnapshot } from '../store/snapshot';
import { useDerivedMedia, makeRenderableImportedNode } from './derived/useDerivedMedia';
import { useCanvasDrops } from './insert/useCanvasDrops';
import { buildMediaLogDetails } from './insert/logDetails';
import { useProjectActions } from './projectActions/useProjectActions';
import { useRuntimePreviewRegistry } from '../store/media/runtimePreviews';
import { readMediaBytes, resolveMediaUrlSafe } from '../store/media/mediaRefs';
import { importMediaAsset } from '../store/media/mediaImport';
import { adoptForeignMedia } from './clipboard/foreignMedia';
import type { ImportedMedia } from '../store/media/mediaImport';
import { getSavePath } from '../store/storageLocation';
import { useInterfaceSettings } from './chrome/useInterfaceSettings';
import { useWorkspaceChrome } from './chrome/useWorkspaceChrome';
import { menuPositionInside } from './chrome/popupPlacement';
import { useProductMenuSaveFolder } from './chrome/productMenuActions';
import { createProjectFromList, deleteProjectFromList, switchProjectFromList } from './chrome/projectSwitch';
import { useProjectLockFlow, useProjectLocks } from '../store/projectLocks';
import { useWorkspaceModels } from './workspace/useWorkspaceModels';
import { useCreditLedger } from '../generation/creditLedger';
import {
  canvasPointFromClient,
  centerViewport,
  clampNodeIntoView,
  clampScale,
  currentViewportOf,
  desktopDropPoint,
  fitViewport,
  panForViewport,
  zoomAbout,
  zoomAtPoint,
  type CanvasPoint,
  type Point,
} from './view/viewport';

const appVersionText = versionLabel();
const ReviewStage = lazy(() => import('./shortcuts/ReviewStageStandIn'));

interface CanvasSnapshot {
  nodes: CanvasNodeRecord[];
  edges: CanvasEdgeRecord[];
  modelPreferences?: unknown;
  historyItems: HistoryItem[];
  viewport: CanvasViewport;
}
const normalizeProjectSnapshot = (value: unknown) => normalizeStoredSnapshot(value) as unknown as CanvasSnapshot;
const saveDelayMs = 180;
const copyDelayMs = 80;
const switchDelayMs = 260;
const switchWindowMs = 220;
const cullMarginPx = 200;

export function describeSaveStatus(status: string, mode: string): { key: string; ring: string } {
  if (status === 'saving') return { key: 'saveStatusSaving', ring: 'ring-amber-400/90' };
  if (status === 'failed') return { key: 'saveStatusFailed', ring: 'ring-red-400/90' };
  return mode === 'disk'
    ? { key: 'saveStatusSavedDisk', ring: 'ring-emerald-400/95' }
    : { key: 'saveStatusSavedLocal', ring: 'ring-amber-400/90' };
}

interface DanglingConnection {
  isOpen: true;
  source: string;
  sourceHandle: 'left' | 'right';
  x: number;
  y: number;
  startX: number;
  startY: number;
  sourceIds?: string[];
}

const emptyIds: string[] = [];
const emptySet: ReadonlySet<string> = new Set();
/** Stored names the title, project list and unlock dialog show as the untitled-project text. */
const untitledProjectNames: ReadonlySet<string> = new Set(['untitled', '未命名项目', 'Untitled Project']);

function nodeIdAt(target: EventTarget | null): string | null {
  const el = target instanceof Element ? target.closest('[data-node-id]') : null;
  return el ? el.getAttribute('data-node-id') : null;
}

function filterSet(set: ReadonlySet<string>, keep: (id: string) => boolean): ReadonlySet<string> {
  let changed = false;
  for (const id of set) if (!keep(id)) changed = true;
  return changed ? new Set([...set].filter(keep)) : set;
}

export default function CanvasApp() {
  const { t } = useI18n();
  const { toastMessage, showToast, runGuarded } = useToast(t);
  const store = useProjectStore();
  const { currentProjectId, projectData, isHydrated, saveStatus, saveMode } = store;
  const storeRef = useRef(store);
  storeRef.current = store;
  // Tags this workspace's saves, so hydration can tell them from changes made elsewhere.
  const writerIdRef = useRef(`workspace-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`);
  const saveOwnSnapshot = useCallback(
    (projectId: string, snapshot: unknown) => storeRef.current.saveProjectSnapshot(projectId, snapshot, { writer: writerIdRef.current }),
    [],
  );

  const interfaceSettings = useInterfaceSettings();
  const { canvasTheme, isLight } = interfaceSettings;
  const nodeScale = interfaceSettings.settings.node_scale;
  const sizes = useMemo(() => nodeSizeDefaults(nodeScale), [nodeScale]);
  const { getNodeWidth, getNodeHeight } = useMemo(() => nodeSizers(sizes), [sizes]);
  const sizeConfig: NodeSizeConfig = interfaceSettings.sizes.sizeConfig;
  const [isImmersiveMode, setIsImmersiveMode] = useState(false);

  // ---- Graph state and mirrors ----
  const [nodes, setNodesState] = useState<readonly CanvasNodeRecord[]>([]);
  const [edges, setEdgesState] = useState<readonly CanvasEdgeRecord[]>([]);
  const [historyItems, setHistoryItems] = useState<readonly HistoryItem[]>(() => {
    try {
      const list = JSON.parse(readScopedItem('history_items') ?? '[]');
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  });
  const nodesRef = useRef(nodes);
  const edgesRef = useRef(edges);
  const historyItemsRef = useRef(historyItems);
  const workspaceModels = useWorkspaceModels({ isHydrated, currentProjectId, storedSelection: projectData[currentProjectId]?.modelPreferences });
  const { modelPreferencesRef, projectModelPreferences } = workspaceModels;
  // Mounted once; its three operations are stable and go to nodes and the agent.
  const creditLedger = useCreditLedger();
  const selectionBaselineRef = useRef<unknown>(null);
  const viewportRef = useRef<CanvasViewport>({ zoom: 1, centerX: 0, centerY: 0 });
  const currentProjectIdRef = useRef(currentProjectId);
  const loadedProjectIdRef = useRef<string>('');
  const viewportProjectIdRef = useRef<string>('');
  const [pendingViewport, setPendingViewport] = useState<{ viewport: CanvasViewport; seq: number } | null>(null);
  nodesRef.current = nodes;
  edgesRef.current = edges;
  historyItemsRef.current = historyItems;
  currentProjectIdRef.current = currentProjectId;

  const setNodes = useCallback((update: readonly CanvasNodeRecord[] | ((prev: readonly CanvasNodeRecord[]) => readonly CanvasNodeRecord[])) => {
    const next = typeof update === 'function' ? update(nodesRef.current) : update;
    if (next === nodesRef.current) return;
    nodesRef.current = next;
    setNodesState(next);
  }, []);
  const setEdges = useCallback((next: readonly CanvasEdgeRecord[]) => {
    if (next === edgesRef.current) return;
    edgesRef.current = next;
    setEdgesState(next);
  }, []);

  // ---- View state ----
  const [pan, setPanState] = useState<Point>({ x: 0, y: 0 });
  const [scale, setScaleState] = useState(1);
  const panRef = useRef(pan);
  const scaleRef = useRef(scale);
  const canvasRef = useRef<HTMLDivElement | null>(null);
  const [canvasSize, setCanvasSize] = useState({ width: 0, height: 0 });
  const isSpaceHeldRef = useRef(false);

  const setView = useCallback((nextPan: Point, nextScale: number) => {
    panRef.current = nextPan;
    scaleRef.current = nextScale;
    setPanState(nextPan);
    setScaleState(nextScale);
  }, []);
  const setPan = useCallback((nextPan: Point) => setView(nextPan, scaleRef.current), [setView]);

  const canvasBox = () => {
    const el = canvasRef.current;
    return el ? { width: el.clientWidth, height: el.clientHeight } : null;
  };
  const currentViewport = useCallback((): CanvasViewport => {
    const box = canvasBox();
    return currentViewportOf(panRef.current, scaleRef.current, box?.width, box?.height);
  }, []);
  const applyViewport = useCallback(
    (v: CanvasViewport) => {
      const box = canvasBox();
      if (!box) return;
      setView(panForViewport(box.width, box.height, v), v.zoom);
    },
    [setView],
  );
  const getViewportCenterWorld = useCallback(() => {
    const v = currentViewport();
    return { x: v.centerX, y: v.centerY };
  }, [currentViewport]);
  const resolveCanvasPoint = useCallback((clientX: number, clientY: number): CanvasPoint | null => {
    const el = canvasRef.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return canvasPointFromClient({ clientX, clientY, rect: r, pan: panRef.current, scale: scaleRef.current });
  }, []);
  const resolveDesktopClientPoint = useCallback(
    (x: number, y: number) =>
      desktopDropPoint(x, y, resolveCanvasPoint, typeof window === 'undefined' ? null : window),
    [resolveCanvasPoint],
  );
  const constrainNodeToViewport = useCallback((x: number, y: number, width: number, height: number) => {
    const box = canvasBox();
    if (!box) return { x, y };
    return clampNodeIntoView({ x, y, width, height, canvasWidth: box.width, canvasHeight: box.height, pan: panRef.current, scale: scaleRef.current, padding: 64 });
  }, []);

  useEffect(() => {
    viewportRef.current = currentViewport();
  }, [pan, scale, canvasSize, currentViewport]);

  useLayoutEffect(() => {
    const el = canvasRef.current;
    if (!el) return undefined;
    const measure = () => setCanvasSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // ---- Undo ----
  const undoRef = useRef(new UndoHistory());
  const pushUndoSnapshot = useCallback(() => {
    undoRef.current.push({ nodes: nodesRef.current, edges: edgesRef.current });
  }, []);
  const restore = useCallback(
    (state: GraphState | null) => {
      if (!state) return;
      setNodes(state.nodes);
      setEdges(state.edges);
    },
    [setNodes, setEdges],
  );
  const undo = useCallback(() => restore(undoRef.current.undoFrom({ nodes: nodesRef.current, edges: edgesRef.current })), [restore]);
  const redo = useCallback(() => restore(undoRef.current.redoFrom({ nodes: nodesRef.current, edges: edgesRef.current })), [restore]);

  // ---- Interaction state ----
  const [selectedIds, setSelectedIds] = useState<readonly string[]>(emptyIds);
  const selectedIdsRef = useRef(selectedIds);
  selectedIdsRef.current = selectedIds;
  const [boxSelectedEdgeIds, setBoxSelectedEdgeIds] = useState<ReadonlySet<string>>(emptySet);
  const [marqueeBox, setMarqueeBox] = useState<MarqueeRect | null>(null);
  const [frameNodeIds, setFrameNodeIds] = useState<readonly string[]>(emptyIds);
  const [editModeGroupId, setEditModeGroupId] = useState<string | null>(null);
  const editModeGroupIdRef = useRef(editModeGroupId);
  editModeGroupIdRef.current = editModeGroupId;
  const canvasDragJustEndedRef = useRef(false);
  const [guides, setGuides] = useState<Guides>({});
  const guidesRef = useRef<Guides>({});
  const [showGridSnap, setShowGridSnap] = useState(true);
  const showGridSnapRef = useRef(true);
  const [editingGroupId, setEditingGroupId] = useState<string | null>(null);
  const [editingGroupName, setEditingGroupName] = useState('');
  const [showColorPicker, setShowColorPicker] = useState(false);
  const [connectionDrag, setConnectionDragState] = useState<ConnectionDrag | null>(null);
  const connectionDragRef = useRef<ConnectionDrag | null>(null);
  const [danglingConnection, setDanglingConnection] = useState<DanglingConnection | null>(null);
  const danglingRef = useRef(danglingConnection);
  danglingRef.current = danglingConnection;
  const [batchConnect, setBatchConnect] = useState<BatchConnect | null>(null);
  const [batchConnectTargetId, setBatchConnectTargetId] = useState<string | null>(null);
  const [canvasAddNodeMenu, setCanvasAddNodeMenu] = useState({ isOpen: false, x: 0, y: 0 });
  const [showNodePanel, setShowNodePanel] = useState(false);
  const [showMinimap, setShowMinimap] = useState(false);
  const moveSnapSessionRef = useRef<{ anchorId: string; movingIds: string[]; start: Map<string, Point>; nodes: readonly CanvasNodeRecord[]; anchor: Point; snap?: SnapStart } | null>(null);

  const setConnectionDrag = useCallback((drag: ConnectionDrag | null) => {
    connectionDragRef.current = drag;
    setConnectionDragState(drag);
  }, []);
  const setAlignmentGuides = useCallback((g: Guides) => {
    guidesRef.current = g;
    setGuides((prev) => (sameValue(prev, g) ? prev : g));
  }, []);

  const clearCanvasInteraction = useCallback(
    (ids: readonly string[] = emptyIds) => {
      setMarqueeBox(null);
      setFrameNodeIds(emptyIds);
      setEditingGroupId(null);
      setEditingGroupName('');
      setShowColorPicker(false);
      setDanglingConnection(null);
      setBatchConnect(null);
      setBatchConnectTargetId(null);
      setConnectionDrag(null);
      setCanvasAddNodeMenu({ isOpen: false, x: 0, y: 0 });
      setBoxSelectedEdgeIds(emptySet);
      setShowNodePanel(false);
      chromeRef.current?.library.setTemplateSaveDraft(null);
      setSelectedIds(ids);
    },
    [setConnectionDrag],
  );

  // ---- Hydration of the current project ----
  const pendingSeq = useRef(0);
  /** The entry is a save of this workspace for the project it holds: the live graph is as new or newer. */
  const isOwnSave = (entry: unknown) =>
    snapshotRevisionOf(entry)?.writer === writerIdRef.current &&
    loadedProjectIdRef.current === currentProjectIdRef.current &&
    viewportProjectIdRef.current === currentProjectIdRef.current;
  useEffect(() => {
    if (!isHydrated) return;
    if (isOwnSave(projectData[currentProjectId])) return;
    loadedProjectIdRef.current = '';
    const stored = projectData[currentProjectId] ?? normalizeProjectSnapshot({});
    const normalized = normalizeProjectSnapshot(stored);
    const named = normalizeNodeNames(normalized.nodes);
    if (viewportProjectIdRef.current !== currentProjectId) {
      // A project loaded from elsewhere never carries the previous project's undo steps.
      undoRef.current.clear();
      viewportProjectIdRef.current = currentProjectId;
      setView({ x: 0, y: 0 }, 1);
      pendingSeq.current += 1;
      setPendingViewport({ viewport: normalized.viewport, seq: pendingSeq.current });
    }
    const equal = sameGraph({ nodes: named, edges: normalized.edges }, { nodes: nodesRef.current, edges: edgesRef.current });
    // What the store holds; saves are skipped while the workspace still shows exactly this.
    storedBaselineRef.current = named === normalized.nodes ? { nodes: named, edges: normalized.edges, viewport: normalized.viewport } : null;
    selectionBaselineRef.current = modelPreferencesRef.current;
    if (equal) {
      if (storedBaselineRef.current) storedBaselineRef.current = { ...storedBaselineRef.current, nodes: nodesRef.current, edges: edgesRef.current };
      loadedProjectIdRef.current = currentProjectId;
      return;
    }
    setNodes(named);
    setEdges(normalized.edges);
    expectedLoadRef.current = { projectId: currentProjectId, nodes: named, edges: normalized.edges };
  }, [currentProjectId, projectData, isHydrated, setNodes, setEdges, setView]);

  // Confirmation: the graph set for a project has rendered. The render shows the mirrors
  // (the stored graph, or edits made on top of it since), so saves may start again.
  const expectedLoadRef = useRef<{ projectId: string; nodes: readonly CanvasNodeRecord[]; edges: readonly CanvasEdgeRecord[] } | null>(null);
  useEffect(() => {
    const expected = expectedLoadRef.current;
    if (!expected || expected.projectId !== currentProjectId) return;
    if (nodes === nodesRef.current && edges === edgesRef.current) {
      loadedProjectIdRef.current = currentProjectId;
      expectedLoadRef.current = null;
    }
  }, [nodes, edges, currentProjectId]);

  useEffect(() => {
    if (!pendingViewport) return undefined;
    const frame = requestAnimationFrame(() => applyViewport(pendingViewport.viewport));
    return () => cancelAnimationFrame(frame);
  }, [pendingViewport, applyViewport]);

  // History list follows the project.
  const historyProjectRef = useRef(currentProjectId);
  // The stored list last seen: a save that carries an older list (an edge change saved
  // before a history entry was added) is no outside change and must not undo the entry.
  const storedHistorySeenRef = useRef<unknown>(undefined);
  useEffect(() => {
    if (!isHydrated) return;
    const entry = projectData[currentProjectId];
    const stored = (entry as unknown as CanvasSnapshot | undefined)?.historyItems;
    const seen = storedHistorySeenRef.current;
    storedHistorySeenRef.current = stored;
    if (historyProjectRef.current === currentProjectId && isOwnSave(entry)) return;
    if (historyProjectRef.current !== currentProjectId) {
      historyProjectRef.current = currentProjectId;
      const list = Array.isArray(stored) ? stored : [];
      historyBaselineRef.current = list;
      historyItemsRef.current = list;
      setHistoryItems(list);
    } else if (Array.isArray(stored) && !sameValue(stored, historyItemsRef.current) && !sameValue(stored, seen)) {
      historyBaselineRef.current = stored;
      historyItemsRef.current = stored;
      setHistoryItems(stored);
    } else if (historyBaselineRef.current !== historyItemsRef.current && Array.isArray(stored) && sameValue(stored, historyItemsRef.current)) {
      historyBaselineRef.current = historyItemsRef.current;
    }
  }, [currentProjectId, projectData, isHydrated]);
  useEffect(() => {
    historyItemsRef.current = historyItems;
    writeScopedItem('history_items', JSON.stringify(historyItems));
  }, [historyItems]);

  // ---- Persistence ----
  const storedBaselineRef = useRef<{ nodes: readonly CanvasNodeRecord[]; edges: readonly CanvasEdgeRecord[]; viewport: CanvasViewport } | null>(null);
  const historyBaselineRef = useRef(historyItems);
  /** True while the graph and view are still those the store holds (nothing to save). */
  const unchangedSinceLoad = () => {
    const b = storedBaselineRef.current;
    if (!b || b.nodes !== nodesRef.current || b.edges !== edgesRef.current || historyBaselineRef.current !== historyItemsRef.current || selectionBaselineRef.current !== modelPreferencesRef.current) {
      storedBaselineRef.current = null;
      return false;
    }
    const v = currentViewport();
    const same = Math.abs(v.zoom - b.viewport.zoom) < 1e-9 && Math.abs(v.centerX - b.viewport.centerX) < 1e-6 && Math.abs(v.centerY - b.viewport.centerY) < 1e-6;
    if (!same) storedBaselineRef.current = null;
    return same;
  };
  const isLoaded = () => storeRef.current.isHydrated && loadedProjectIdRef.current === currentProjectIdRef.current;
  // Normalising makes new edge records; for the same node and edge lists it makes equal
  // ones, so the last result is kept (and the recovery copy reuses their JSON text).
  const snapshotEdgesRef = useRef<{ nodes: unknown; edges: unknown; normalized: CanvasEdgeRecord[] } | null>(null);
  const buildSnapshot = useCallback((partial?: { nodes?: readonly CanvasNodeRecord[]; edges?: readonly CanvasEdgeRecord[] }): CanvasSnapshot => {
    const nodes = partial?.nodes ?? nodesRef.current;
    const edges = partial?.edges ?? edgesRef.current;
    const snapshot = normalizeProjectSnapshot({
      nodes,
      edges,
      modelPreferences: modelPreferencesRef.current,
      historyItems: historyItemsRef.current,
      viewport: viewportRef.current,
    });
    const last = snapshotEdgesRef.current;
    if (last && last.nodes === nodes && last.edges === edges) snapshot.edges = last.normalized;
    else snapshotEdgesRef.current = { nodes, edges, normalized: snapshot.edges };
    return snapshot;
  }, []);
  const [showExitConfirm, setShowExitConfirm] = useState(false);
  const [exitSaveError, setExitSaveErrorState] = useState<string | null>(null);
  const storePersist = usePersistCurrentProject({
    currentProjectId,
    nodesRef,
    edgesRef,
    modelPreferencesRef,
    historyItemsRef,
    viewportRef,
    saveProjectSnapshot: saveOwnSnapshot,
    setExitSaveError: setExitSaveErrorState,
    showToast,
  });
  const persistCurrentProject = useCallback(
    (failureMessage: string, options: { onError?: (m: string) => void; suppressToast?: boolean } = {}) => {
      // Only the loaded project's graph is ever written; before it is loaded there is nothing new to keep.
      if (!isLoaded()) return Promise.resolve(true);
      return storePersist(failureMessage, options);
    },
    [storePersist],
  );
  const { requestAppClose, saveBeforeConfirmedClose } = useSaveGuards({
    persistCurrentProject,
    t,
    setExitSaveError: setExitSaveErrorState,
    setShowExitConfirm,
  });
  const { confirmSaveAndClose, cancelClose } = useDesktopCloseFlow({
    showExitConfirm,
    setShowExitConfirm,
    setExitSaveError: setExitSaveErrorState,
    requestAppClose,
    saveBeforeConfirmedClose,
  });
  // The value this workspace wrote last and its parse: while storage still holds that
  // text, the next copy starts from it instead of parsing the whole map again.
  const lastRecoveryRef = useRef<{ text: string; data: Record<string, unknown> } | null>(null);
  const writeRecoveryCopy = useCallback(
    (partial?: { nodes?: readonly CanvasNodeRecord[]; edges?: readonly CanvasEdgeRecord[] }) => {
      try {
        const key = 'project_data';
        const text = readScopedItem(key);
        const last = lastRecoveryRef.current;
        lastRecoveryRef.current = null;
        const data: Record<string, unknown> = text && last && last.text === text ? { ...last.data } : text ? JSON.parse(text) : {};
        data[currentProjectIdRef.current] = buildSnapshot(partial);
        const next = projectDataText(data);
        if (!writeScopedItem(key, next)) throw new Error('storage refused the write');
        lastRecoveryRef.current = { text: next, data };
        writeScopedItem('projects', JSON.stringify(storeRef.current.projects));
        writeScopedItem('current_project', currentProjectIdRef.current);
        return true;
      } catch (error) {
        logError('project-save', 'Failed to persist desktop cloud local project', error);
        return false;
      }
    },
    [buildSnapshot],
  );
  const persistEdgeChange = useCallback(
    (nextEdges: readonly CanvasEdgeRecord[]) => {
      const projectId = currentProjectIdRef.current;
      if (loadedProjectIdRef.current !== projectId) return;
      writeRecoveryCopy({ edges: nextEdges });
      // Handed over now, in order with any other save of this task (a Delete right after
      // must not be overwritten by this older graph).
      saveOwnSnapshot(projectId, buildSnapshot({ edges: nextEdges })).catch((error) => logError('project-save', 'Failed to persist edge change', error));
    },
    [buildSnapshot, writeRecoveryCopy, saveOwnSnapshot],
  );
  const updateEdges = useCallback(
    (updater: (prev: readonly CanvasEdgeRecord[]) => readonly CanvasEdgeRecord[]) => {
      const next = updater(edgesRef.current);
      if (next === edgesRef.current) return;
      setEdges(next);
      persistEdgeChange(next);
    },
    [setEdges, persistEdgeChange],
  );

  const recentSwitchRef = useRef(true);
  useEffect(() => {
    recentSwitchRef.current = true;
    const timer = setTimeout(() => (recentSwitchRef.current = false), switchWindowMs);
    return () => clearTimeout(timer);
  }, [currentProjectId]);
  useEffect(() => {
    if (!isHydrated || loadedProjectIdRef.current !== currentProjectId) return undefined;
    const timer = setTimeout(
      () => !unchangedSinceLoad() && void persistCurrentProject(t('saveRetryNeeded'), { suppressToast: true }),
      recentSwitchRef.current ? switchDelayMs : saveDelayMs,
    );
    return () => clearTimeout(timer);
  }, [currentProjectId, nodes, edges, historyItems, pan, scale, projectModelPreferences, saveMode, isHydrated, persistCurrentProject, t]);
  useEffect(() => {
    if (!isHydrated || loadedProjectIdRef.current !== currentProjectId) return undefined;
    const snapshotNodes = nodes;
    const snapshotEdges = edges;
    const timer = setTimeout(
      () => !unchangedSinceLoad() && writeRecoveryCopy({ nodes: snapshotNodes, edges: snapshotEdges }),
      recentSwitchRef.current ? switchDelayMs : copyDelayMs,
    );
    return () => clearTimeout(timer);
  }, [currentProjectId, nodes, edges, historyItems, pan, scale, projectModelPreferences, store.projects, isHydrated, writeRecoveryCopy]);

  useEffect(() => {
    const leave = () => {
      if (!isLoaded()) return;
      viewportRef.current = currentViewport();
      void persistCurrentProject('退出前自动保存失败', { suppressToast: true });
    };
    const onVisibility = () => document.visibilityState === 'hidden' && leave();
    window.addEventListener('pagehide', leave);
    window.addEventListener('beforeunload', leave);
    window.addEventListener('mivo:save-current-project-now', leave);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('pagehide', leave);
      window.removeEventListener('beforeunload', leave);
      window.removeEventListener('mivo:save-current-project-now', leave);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [currentViewport, persistCurrentProject]);

  useEffect(() => {
    document.title = appVersionText;
  }, []);

  const saveStatusInfo = describeSaveStatus(saveStatus, saveMode);

  // ---- Page zoom guard, space, wheel ----
  useEffect(() => {
    const guardWheel = (e: WheelEvent) => {
      if (e.ctrlKey || e.metaKey) e.preventDefault();
    };
    const guardGesture = (e: Event) => e.preventDefault();
    document.addEventListener('wheel', guardWheel, { capture: true, passive: false });
    document.addEventListener('gesturestart', guardGesture, { capture: true, passive: false } as AddEventListenerOptions);
    document.addEventListener('gesturechange', guardGesture, { capture: true, passive: false } as AddEventListenerOptions);
    const down = (e: KeyboardEvent) => {
      if (document.querySelector('[data-media-workbench-root="true"]')) return;
      if (e.code === 'Space' && !e.repeat && !isTypingTarget(e.target)) {
        e.preventDefault();
        isSpaceHeldRef.current = true;
      }
    };
    const up = (e: KeyboardEvent) => {
      if (e.code === 'Space') isSpaceHeldRef.current = false;
    };
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    return () => {
      document.removeEventListener('wheel', guardWheel, { capture: true } as EventListenerOptions);
      document.removeEventListener('gesturestart', guardGesture, { capture: true } as EventListenerOptions);
      document.removeEventListener('gesturechange', guardGesture, { capture: true } as EventListenerOptions);
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
    };
  }, []);

  useEffect(() => {
    const el = canvasRef.current;
    if (!el) return undefined;
    const gesture = { active: false, scale: 1, pan: { x: 0, y: 0 } };
    const onWheel = (e: WheelEvent) => {
      if (e.target instanceof Element && e.target.closest('[data-dropdown], [data-ref-menu], .settings-scroll-area, .reference-strip-scroll')) return;
      e.preventDefault();
      if (gesture.active) return;
      if (e.ctrlKey || e.metaKey) {
        const r = el.getBoundingClientRect();
        const z = zoomAtPoint({ prevScale: scaleRef.current, prevPan: panRef.current, mouseX: e.clientX - r.left, mouseY: e.clientY - r.top, deltaY: e.deltaY });
        setView(z.pan, z.scale);
      } else {
        setView({ x: panRef.current.x - e.deltaX, y: panRef.current.y - e.deltaY }, scaleRef.current);
      }
    };
    const applyGesture = (e: Event & { scale?: number; clientX?: number; clientY?: number }) => {
      e.preventDefault();
      const r = el.getBoundingClientRect();
      const a = { x: (e.clientX ?? r.left + r.width / 2) - r.left, y: (e.clientY ?? r.top + r.height / 2) - r.top };
      const g = e.scale ? e.scale : 1;
      const s = Math.min(5, Math.max(0.1, gesture.scale * Math.max(0.05, g)));
      setView(zoomAbout(gesture.scale, gesture.pan, a, s).pan, s);
    };
    const onGestureStart = (e: Event) => {
      gesture.active = true;
      gesture.scale = scaleRef.current;
      gesture.pan = panRef.current;
      applyGesture(e);
    };
    const onGestureEnd = (e: Event) => {
      e.preventDefault();
      gesture.active = false;
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    el.addEventListener('gesturestart', onGestureStart, { passive: false } as AddEventListenerOptions);
    el.addEventListener('gesturechange', applyGesture, { passive: false } as AddEventListenerOptions);
    el.addEventListener('gestureend', onGestureEnd, { passive: false } as AddEventListenerOptions);
    return () => {
      el.removeEventListener('wheel', onWheel);
      el.removeEventListener('gesturestart', onGestureStart);
      el.removeEventListener('gesturechange', applyGesture);
      el.removeEventListener('gestureend', onGestureEnd);
    };
  }, [setView]);

  const zoomBy = useCallback(
    (factor: number) => {
      const box = canvasBox();
      const anchor = box ? { x: box.width / 2, y: box.height / 2 } : { x: 0, y: 0 };
      const z = zoomAbout(scaleRef.current, panRef.current, anchor, clampScale(scaleRef.current * factor));
      setView(z.pan, z.scale);
    },
    [setView],
  );
  const setScaleAtOrigin = useCallback((s: number) => setView(panRef.current, clampScale(s)), [setView]);
  const viewTargets = () => {
    const ids = new Set(selectedIdsRef.current);
    return ids.size ? nodesRef.current.filter((n) => ids.has(n.id)) : nodesRef.current;
  };
  const fitView = useCallback(() => {
    const targets = viewTargets();
    const box = canvasBox();
    if (!targets.length) return applyViewport({ zoom: 1, centerX: 0, centerY: 0 });
    if (!box) return;
    applyViewport(fitViewport({ targetNodes: targets, canvasWidth: box.width, canvasHeight: box.height, getNodeWidth, getNodeHeight }));
  }, [applyViewport, getNodeWidth, getNodeHeight]);
  const resetView = useCallback(() => {
    const targets = viewTargets();
    if (!targets.length || !canvasRef.current) return applyViewport({ zoom: 1, centerX: 0, centerY: 0 });
    applyViewport(centerViewport(targets, getNodeWidth, getNodeHeight));
  }, [applyViewport, getNodeWidth, getNodeHeight]);

  // ---- Derived views: index, culling ----
  const nodesById = useMemo(() => new Map(nodes.map((n) => [n.id, n])), [nodes]);
  // Patched from the previous index when a few records changed (a drag frame).
  const spatialRef = useRef<SpatialIndex | null>(null);
  const spatial = useMemo(
    () => (spatialRef.current = SpatialIndex.derive(spatialRef.current, nodes, getNodeWidth, getNodeHeight)),
    [nodes, getNodeWidth, getNodeHeight],
  );
  const cullBox = useMemo(() => {
    // Quantised so that small pans keep the same visible set.
    const q = cullMarginPx / 2;
    const left = Math.floor((-pan.x - cullMarginPx) / q) * q;
    const top = Math.floor((-pan.y - cullMarginPx) / q) * q;
    const right = Math.ceil((-pan.x + canvasSize.width + cullMarginPx) / q) * q;
    const bottom = Math.ceil((-pan.y + canvasSize.height + cullMarginPx) / q) * q;
    return { left: left / scale, top: top / scale, right: right / scale, bottom: bottom / scale };
  }, [pan, scale, canvasSize]);
  const visibleNodes = useMemo(() => {
    const inView = spatial.query(cullBox);
    const selected = selectedIds.filter((id) => nodesById.has(id));
    if (!selected.length) return inView;
    const have = new Set(inView.map((n) => n.id));
    const extra = selected.filter((id) => !have.has(id)).map((id) => nodesById.get(id) as CanvasNodeRecord);
    if (!extra.length) return inView;
    const order = new Map(nodes.map((n, i) => [n.id, i]));
    return [...inView, ...extra].sort((a, b) => (order.get(a.id) as number) - (order.get(b.id) as number));
  }, [spatial, cullBox, selectedIds, nodesById, nodes]);
  const groupsRef = useRef<GroupInfo[]>([]);
  const groups = useMemo(() => (groupsRef.current = collectGroups(nodes, groupsRef.current)), [nodes]);
  // Frames outside the culled area are not drawn (the one being renamed always is).
  const visibleGroups = useMemo(() => {
    const inView = groups.filter((g) => {
      const r = unionRect(g.nodes, getNodeWidth, getNodeHeight, 48);
      return !(r.right < cullBox.left || r.left > cullBox.right || r.bottom < cullBox.top || r.top > cullBox.bottom) || g.id === editingGroupId;
    });
    return inView.length === groups.length ? groups : inView;
  }, [groups, cullBox, editingGroupId, getNodeWidth, getNodeHeight]);
  const edgeGroupBounds = useMemo(() => groupEdgeBounds(nodes, getNodeWidth, getNodeHeight), [nodes, getNodeWidth, getNodeHeight]);
  const visibleIds = useMemo(() => new Set(visibleNodes.map((n) => n.id)), [visibleNodes]);
  const selectedSet = useMemo(() => new Set(selectedIds), [selectedIds]);

  // ---- Commits and deletion ----
  const commitGraphInsertSafely = useCallback(
    async (
      label: string,
      build: () => GraphInsertion | null | undefined | Promise<GraphInsertion | null | undefined>,
      options: { errorMessage?: string; onError?: (e: unknown) => void; suppressToast?: boolean } = {},
    ): Promise<GraphInsertion | undefined> => {
      // Until the store has read the project, hydration would replace whatever is added now.
      if (!storeRef.current.isHydrated) {
        showToast('项目仍在读取，请稍候再试');
        return undefined;
      }
      let failure: unknown = null;
      const result = await runGuarded(
        label,
        async () => {
          const insertion = await build();
          if (!insertion || !insertion.nodes?.length) throw new Error(`${label} produced no nodes`);
          const ids = insertion.selectedIds ?? insertion.nodes.map((n) => n.id);
          pushUndoSnapshot();
          setNodes((prev) => [...prev, ...insertion.nodes]);
          if (insertion.edges?.length) {
            const added = insertion.edges;
            updateEdges((prev) => [...prev, ...added]);
          }
          clearCanvasInteraction(ids);
          logInfo('node-create', `${label} succeeded`, {
            action: label,
            projectId: currentProjectIdRef.current,
            nodeIds: insertion.nodes.map((n) => n.id),
            nodeTypes: insertion.nodes.map((n) => n.type),
            edgeCount: insertion.edges?.length ?? 0,
            saveMode: storeRef.current.saveMode,
          });
          return insertion;
        },
        {
          suppressToast: true,
          onError: (error) => {
            failure = error;
          },
        },
      );
      if (result) return result;
      logError('node-create', `${label} failed`, {
        action: label,
        projectId: currentProjectIdRef.current,
        selectedCount: selectedIdsRef.current.length,
        saveMode: storeRef.current.saveMode,
        error: failure instanceof Error ? failure.message : String(failure),
      });
      options.onError?.(failure);
      if (!options.suppressToast) showToast(options.errorMessage || '创建节点失败');
      return undefined;
    },
    [runGuarded, pushUndoSnapshot, setNodes, updateEdges, clearCanvasInteraction, showToast],
  );

  const deleteSelection = useCallback(async (): Promise<boolean | undefined> => {
    const nodeIds = new Set(selectedIdsRef.current.filter((id) => nodesById.has(id)));
    const edgeIds = new Set(boxSelectedEdgeIds);
    if (!nodeIds.size && !edgeIds.size) return false;
    // Anything that throws on the way is logged and leaves the deletion as far as it got.
    const outcome = await runGuarded(
      'delete selection',
      async (): Promise<boolean | undefined> => {
        pushUndoSnapshot();
        const nextNodes = nodesRef.current.filter((n) => !nodeIds.has(n.id));
        const nextEdges = edgesRef.current.filter((e) => !edgeIds.has(e.id) && !nodeIds.has(e.source) && !nodeIds.has(e.target));
        setNodes(nextNodes);
        setEdges(nextEdges);
        clearCanvasInteraction();
        const projectId = currentProjectIdRef.current;
        const details = { action: 'delete selection', projectId, deletedNodeIds: [...nodeIds], deletedEdgeIds: [...edgeIds], saveMode: storeRef.current.saveMode };
        if (loadedProjectIdRef.current !== projectId) return undefined;
        try {
          await saveOwnSnapshot(projectId, buildSnapshot({ nodes: nextNodes, edges: nextEdges }));
          setExitSaveErrorState(null);
          logInfo('node-delete', 'Delete selection succeeded', details);
          return true;
        } catch (error) {
          setExitSaveErrorState('节点已从画布移除，但项目暂未保存。请在保存状态中重试。');
          logError('node-delete', 'Delete selection persisted locally but snapshot save failed', { ...details, error: String(error) });
          return undefined;
        }
      },
      { suppressToast: true },
    );
    return outcome ?? undefined;
  }, [nodesById, boxSelectedEdgeIds, pushUndoSnapshot, setNodes, setEdges, clearCanvasInteraction, buildSnapshot, saveOwnSnapshot, runGuarded]);

  // ---- Consistency rules ----
  useEffect(() => {
    const current = edgesRef.current;
    if (!nodes.length) {
      if (current.length) updateEdges(() => []);
      return;
    }
    const kept = current.filter((e) => nodesById.has(e.source) && nodesById.has(e.target));
    if (kept.length !== current.length) {
      updateEdges(() => kept);
      logWarn('node-delete', 'Pruned dangling edges after node removal', { removedEdgeCount: current.length - kept.length });
    }
  }, [nodes, nodesById, updateEdges]);
  useEffect(() => {
    const has = (id: string) => nodesById.has(id);
    setSelectedIds((prev) => (prev.every(has) ? prev : prev.filter(has)));
    setFrameNodeIds((prev) => (prev.every(has) ? prev : prev.filter(has)));
    setDanglingConnection((d) => (d && (!has(d.source) || (d.sourceIds && !d.sourceIds.every(has))) ? null : d));
    setBatchConnect((b) => (b && !b.sourceIds.every(has) ? null : b));
    if (connectionDragRef.current && !has(connectionDragRef.current.source)) setConnectionDrag(null);
    setBatchConnectTargetId((id) => (id && !has(id) ? null : id));
    setEditingGroupId((g) => (g && !nodes.some((n) => n.groupId === g) ? null : g));
    chromeRef.current?.library.setTemplateSaveDraft((d) => {
      if (!d || d.nodeIds.every(has)) return d;
      const nodeIds = d.nodeIds.filter(has);
      return nodeIds.length ? { ...d, nodeIds } : null;
    });
    pruneNotesRef.current(has);
  }, [nodes, nodesById, setConnectionDrag]);
  const pruneNotesRef = useRef<(exists: (id: string) => boolean) => void>(() => undefined);
  useEffect(() => {
    if (!showColorPicker) return;
    const first = nodesById.get(selectedIds[0] ?? '');
    const g = first?.groupId;
    if (!g || !selectedIds.every((id) => nodesById.get(id)?.groupId === g)) setShowColorPicker(false);
  }, [showColorPicker, selectedIds, nodesById]);
  useEffect(() => {
    const ids = new Set(edges.map((e) => e.id));
    setBoxSelectedEdgeIds((prev) => filterSet(prev, (id) => ids.has(id)));
  }, [edges]);

  // ---- Selection and presses ----
  const selectNode = useCallback((nodeId: string, event: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => {
    const toggle = event.shiftKey || event.ctrlKey || event.metaKey;
    setSelectedIds((prev) => {
      const next = selectionAfterClick(prev, nodeId, toggle);
      selectedIdsRef.current = next;
      return next;
    });
  }, []);

  const handleEmptyCanvasClick = useCallback((event?: Event | ReactMouseEvent) => {
    if (event?.target instanceof Element && event.target.closest('[data-prompt-bar]')) return;
    setDanglingConnection(null);
    setBatchConnect(null);
    setCanvasAddNodeMenu({ isOpen: false, x: 0, y: 0 });
    if (selectedIdsRef.current.length || boxSelectedRef.current.size) {
      setSelectedIds(emptyIds);
      selectedIdsRef.current = emptyIds;
      setFrameNodeIds(emptyIds);
      setBoxSelectedEdgeIds(emptySet);
      setEditModeGroupId(null);
      setMarqueeBox(null);
      setShowNodePanel(false);
      setShowColorPicker(false);
    }
  }, []);
  const boxSelectedRef = useRef(boxSelectedEdgeIds);
  boxSelectedRef.current = boxSelectedEdgeIds;

  /** Drags several nodes from the positions at the press; one undo step when it moved. */
  const dragNodes = useCallback(
    (press: MouseEvent | ReactMouseEvent, movingIds: readonly string[]) => {
      const startNodes = nodesRef.current;
      const startEdges = edgesRef.current;
      const moving = new Set(movingIds);
      const start = new Map(startNodes.filter((n) => moving.has(n.id)).map((n) => [n.id, { x: n.x, y: n.y }]));
      const s = scaleRef.current;
      const snapping = showGridSnapRef.current;
      const snap = snapping ? snapStart(startNodes, movingIds, getNodeWidth, getNodeHeight) : null;
      let moved = false;
      const move = (e: MouseEvent) => {
        let dx = (e.clientX - press.clientX) / s;
        let dy = (e.clientY - press.clientY) / s;
        if (!moved && dx === 0 && dy === 0) return;
        moved = true;
        if (snap) {
          const r = snapFrom(snap, { dx, dy, threshold: 6 / s, releaseThreshold: 10 / s, lockedGuides: guidesRef.current, getNodeWidth, getNodeHeight });
          dx = r.dx;
          dy = r.dy;
          setAlignmentGuides(r.guides);
        } else setAlignmentGuides({});
        setNodes((prev) =>
          prev.map((n) => {
            const p = start.get(n.id);
            return p ? { ...n, x: p.x + dx, y: p.y + dy } : n;
          }),
        );
      };
      const up = () => {
        document.removeEventListener('mousemove', move);
        document.removeEventListener('mouseup', up);
        if (moved) undoRef.current.push({ nodes: startNodes, edges: startEdges });
      };
      document.addEventListener('mousemove', move);
      document.addEventListener('mouseup', up);
    },
    [getNodeWidth, getNodeHeight, setAlignmentGuides, setNodes],
  );

  const handleCanvasMouseDown = useCallback(
    (e: ReactMouseEvent<HTMLDivElement>) => {
      const canvas = canvasRef.current;
      if (!canvas) return;
      const pressedId = nodeIdAt(e.target);
      const target = e.target as Element;
      const onStage = target === canvas || target.closest('[data-canvas-world]') === target || target.hasAttribute('data-canvas-world');
      if (!onStage && !pressedId) return;
      const rect = canvas.getBoundingClientRect();
      const startPan = panRef.current;
      if (e.button === 1) {
        e.preventDefault();
        e.stopPropagation();
        let frame = 0;
        let last = { x: e.clientX, y: e.clientY };
        const apply = () => {
          frame = 0;
          setPan({ x: startPan.x + last.x - e.clientX, y: startPan.y + last.y - e.clientY });
        };
        const move = (m: MouseEvent) => {
          last = { x: m.clientX, y: m.clientY };
          if (!frame) frame = requestAnimationFrame(apply);
        };
        const up = () => {
          document.removeEventListener('mousemove', move);
          document.removeEventListener('mouseup', up);
          if (frame) {
            cancelAnimationFrame(frame);
            apply();
          }
        };
        document.addEventListener('mousemove', move);
        document.addEventListener('mouseup', up);
        return;
      }
      if (boxSelectedRef.current.size) setBoxSelectedEdgeIds(emptySet);
      const wx = (e.clientX - rect.left - startPan.x) / scaleRef.current;
      const wy = (e.clientY - rect.top - startPan.y) / scaleRef.current;
      for (const g of collectGroups(nodesRef.current)) {
        const inRect = (n: CanvasNodeRecord, grow: number) =>
          Math.abs(wx - n.x) <= getNodeWidth(n) / 2 + grow && Math.abs(wy - n.y) <= getNodeHeight(n) / 2 + grow;
        const { left, right, top, bottom } = unionRect(g.nodes, getNodeWidth, getNodeHeight, 16);
        if (wx < left || wx > right || wy < top || wy > bottom) continue;
        const onNode = g.nodes.some((n) => inRect(n, 0));
        if (!onNode || g.id !== editModeGroupIdRef.current) {
          e.preventDefault();
          e.stopPropagation();
          const ids = g.nodes.map((n) => n.id);
          setSelectedIds(ids);
          selectedIdsRef.current = ids;
          dragNodes(e, ids);
          return;
        }
        break;
      }
      if (isMultiDragTarget(selectedIdsRef.current, pressedId)) {
        e.preventDefault();
        dragNodes(e, selectedIdsRef.current);
        return;
      }
      // A press handed on by a node (for example a modifier click that took it out of
      // the selection) is not a press on empty canvas: no marquee, no clearing click.
      if (pressedId) return;
      const px = e.clientX - rect.left;
      const py = e.clientY - rect.top;
      const spaceHeld = isSpaceHeldRef.current;
      let frame = 0;
      let last = { x: px, y: py };
      let panOrigin: Point | null = null;
      let marquee = false;
      const apply = () => {
        frame = 0;
        const dx = last.x - px;
        const dy = last.y - py;
        if (Math.abs(dx) < 3 && Math.abs(dy) < 3 && !panOrigin && !marquee) return;
        if (spaceHeld) {
          if (!panOrigin) panOrigin = last;
          setPan({ x: startPan.x + last.x - panOrigin.x, y: startPan.y + last.y - panOrigin.y });
        } else {
          marquee = true;
          setMarqueeBox({ startX: px, startY: py, currentX: last.x, currentY: last.y });
        }
      };
      const move = (m: MouseEvent) => {
        last = { x: m.clientX - rect.left, y: m.clientY - rect.top };
        if (!frame) frame = requestAnimationFrame(apply);
      };
      const up = (u: MouseEvent) => {
        if (frame) cancelAnimationFrame(frame);
        document.removeEventListener('mousemove', move);
        document.removeEventListener('mouseup', up);
        const rx = u.clientX - rect.left;
        const ry = u.clientY - rect.top;
        if (canvasDragJustEndedRef.current) {
          canvasDragJustEndedRef.current = false;
          setMarqueeBox(null);
          handleEmptyCanvasClick(u);
        } else if (panOrigin) {
          setMarqueeBox(null);
        } else if (!spaceHeld && (Math.abs(rx - px) > 5 || Math.abs(ry - py) > 5)) {
          const box = boxFromPoints(px, py, rx, ry);
          const p = panRef.current;
          const sc = scaleRef.current;
          const worldQuery = { left: (box.left - p.x) / sc, right: (box.right - p.x) / sc, top: (box.top - p.y) / sc, bottom: (box.bottom - p.y) / sc };
          const index = SpatialIndex.derive(spatialRef.current, nodesRef.current, getNodeWidth, getNodeHeight);
          spatialRef.current = index;
          const candidates = index.query(worldQuery);
          const hits = nodesInBox({ nodes: candidates, box, pan: p, scale: sc, getNodeWidth, getNodeHeight });
          const byId = new Map(nodesRef.current.map((n) => [n.id, n]));
          const edgeHits = hits.length ? new Set<string>() : edgesInBox({ edges: edgesRef.current, nodes: byId, box, pan: p, scale: sc, getNodeWidth });
          setSelectedIds(hits);
          selectedIdsRef.current = hits;
          setBoxSelectedEdgeIds(edgeHits);
          if (hits.length >= 2) setFrameNodeIds(hits);
          setMarqueeBox(null);
        } else {
          handleEmptyCanvasClick(u);
          setMarqueeBox(null);
        }
      };
      document.addEventListener('mousemove', move);
      document.addEventListener('mouseup', up);
    },
    [dragNodes, getNodeWidth, getNodeHeight, handleEmptyCanvasClick, setPan],
  );

  const handleCanvasDoubleClick = useCallback((e: ReactMouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    const target = e.target as Element;
    if (nodeIdAt(target) || target.tagName === 'TEXTAREA') return;
    const canvas = canvasRef.current;
    if (!canvas) return;
    const rect = canvas.getBoundingClientRect();
    setSelectedIds(emptyIds);
    setMarqueeBox(null);
    const p = addNodeMenuPosition(e.clientX - rect.left, e.clientY - rect.top, canvas.clientWidth, canvas.clientHeight);
    setCanvasAddNodeMenu({ isOpen: true, ...p });
  }, []);

  // ---- Node moves and duplicates ----
  const resetMoveSnapping = useCallback(() => {
    moveSnapSessionRef.current = null;
    setAlignmentGuides({});
  }, [setAlignmentGuides]);
  useEffect(() => {
    const later = () => setTimeout(resetMoveSnapping, 0);
    document.addEventListener('mouseup', later);
    window.addEventListener('blur', later);
    return () => {
      document.removeEventListener('mouseup', later);
      window.removeEventListener('blur', later);
    };
  }, [resetMoveSnapping]);

  const updateNodePosition = useCallback(
    (nodeId: string, x: number, y: number) => {
      const node = nodesRef.current.find((n) => n.id === nodeId);
      if (!node) return;
      let session = moveSnapSessionRef.current;
      if (!session || session.anchorId !== nodeId) {
        const sel = selectedIdsRef.current;
        const inEditGroup = !!node.groupId && node.groupId === editModeGroupIdRef.current;
        const movingIds = sel.includes(nodeId) && sel.length > 1 && !inEditGroup ? [...sel] : [nodeId];
        const moving = new Set(movingIds);
        session = {
          anchorId: nodeId,
          movingIds,
          start: new Map(nodesRef.current.filter((n) => moving.has(n.id)).map((n) => [n.id, { x: n.x, y: n.y }])),
          nodes: nodesRef.current,
          anchor: { x: node.x, y: node.y },
        };
        moveSnapSessionRef.current = session;
        setAlignmentGuides({});
      }
      let dx = x - session.anchor.x;
      let dy = y - session.anchor.y;
      if (dx === 0 && dy === 0) return;
      if (showGridSnapRef.current) {
        const s = scaleRef.current;
        session.snap ??= snapStart(session.nodes, session.movingIds, getNodeWidth, getNodeHeight);
        const r = snapFrom(session.snap, { dx, dy, threshold: 6 / s, releaseThreshold: 10 / s, lockedGuides: guidesRef.current, getNodeWidth, getNodeHeight });
        dx = r.dx;
        dy = r.dy;
        setAlignmentGuides(r.guides);
      } else setAlignmentGuides({});
      const start = session.start;
      setNodes((prev) =>
        prev.map((n) => {
          const p = start.get(n.id);
          return p && (n.x !== p.x + dx || n.y !== p.y + dy) ? { ...n, x: p.x + dx, y: p.y + dy } : n;
        }),
      );
    },
    [getNodeWidth, getNodeHeight, setAlignmentGuides, setNodes],
  );

  const duplicateForDrag = useCallback(
    (nodeId: string, withEdges: boolean): string | null => {
      const node = nodesRef.current.find((n) => n.id === nodeId);
      if (!node) return null;
      pushUndoSnapshot();
      const copy = cloneNodeForClipboard(node);
      copy.id = newCopyId();
      delete copy.groupId;
      delete copy.groupName;
      const copies: CanvasEdgeRecord[] = [];
      if (withEdges) {
        for (const e of edgesRef.current) {
          if (e.source === nodeId) copies.push({ ...e, id: newCopyId(), source: copy.id });
          else if (e.target === nodeId) copies.push({ ...e, id: newCopyId(), target: copy.id });
        }
      }
      setNodes([...nodesRef.current, copy]);
      if (copies.length) setEdges([...edgesRef.current, ...copies]);
      setSelectedIds([copy.id]);
      selectedIdsRef.current = [copy.id];
      return copy.id;
    },
    [pushUndoSnapshot, setNodes, setEdges],
  );

  // ---- Connections ----
  const notify = showToast;
  const connectTo = useCallback(
    (drag: ConnectionDrag, otherId: string) => {
      const other = nodesRef.current.find((n) => n.id === otherId);
      if (!other) return;
      const edge = createEdge({ id: drag.source }, drag.sourceHandle, other);
      updateEdges((prev) => addEdgeIfValid(nodesRef.current, prev, edge, notify));
    },
    [updateEdges, notify],
  );
  const onConnectStart = useCallback(
    (nodeId: string, side: 'left' | 'right', x: number, y: number) => {
      setDanglingConnection(null);
      setConnectionDrag({ source: nodeId, sourceHandle: side, startX: x, startY: y, endX: x, endY: y });
    },
    [setConnectionDrag],
  );
  // A drag that ends on its own node is refused; a press without a drag says nothing.
  const refuseSelfConnection = useCallback(
    (drag: ConnectionDrag) => {
      if (Math.hypot(drag.endX - drag.startX, drag.endY - drag.startY) > 4) notify(selfConnectionMessage);
    },
    [notify],
  );
  const onConnectEnd = useCallback(
    (nodeId: string) => {
      const drag = connectionDragRef.current;
      if (drag && drag.source !== nodeId) connectTo(drag, nodeId);
      else if (drag) refuseSelfConnection(drag);
      setConnectionDrag(null);
    },
    [connectTo, setConnectionDrag, refuseSelfConnection],
  );
  useEffect(() => {
    const move = (e: MouseEvent) => {
      const drag = connectionDragRef.current;
      const el = canvasRef.current;
      if (!drag || !el) return;
      const r = el.getBoundingClientRect();
      setConnectionDrag({ ...drag, endX: (e.clientX - r.left - panRef.current.x) / scaleRef.current, endY: (e.clientY - r.top - panRef.current.y) / scaleRef.current });
    };
    const release = (e: MouseEvent) => {
      const drag = connectionDragRef.current;
      if (!drag) return;
      const under = document.elementFromPoint(e.clientX, e.clientY);
      const id = nodeIdAt(under);
      setConnectionDrag(null);
      if (id === drag.source) return refuseSelfConnection(drag);
      if (id) connectTo(drag, id);
      else setDanglingConnection({ isOpen: true, source: drag.source, sourceHandle: drag.sourceHandle, x: drag.endX, y: drag.endY, startX: drag.startX, startY: drag.startY });
    };
    const cancel = () => connectionDragRef.current && setConnectionDrag(null);
    const pointerUp = (e: PointerEvent) => e.pointerType !== 'mouse' && cancel();
    const key = (e: KeyboardEvent) => e.key === 'Escape' && cancel();
    const vis = () => document.visibilityState === 'hidden' && cancel();
    const opts = { capture: true };
    document.addEventListener('mousemove', move, opts);
    window.addEventListener('mouseup', release, opts);
    document.addEventListener('mouseup', release, opts);
    window.addEventListener('pointerup', pointerUp, opts);
    window.addEventListener('touchend', cancel, opts);
    document.addEventListener('pointercancel', cancel, opts);
    document.addEventListener('contextmenu', cancel, opts);
    document.addEventListener('dragstart', cancel, opts);
    document.addEventListener('keydown', key, opts);
    document.addEventListener('visibilitychange', vis, opts);
    window.addEventListener('blur', cancel, opts);
    return () => {
      document.removeEventListener('mousemove', move, opts);
      window.removeEventListener('mouseup', release, opts);
      document.removeEventListener('mouseup', release, opts);
      window.removeEventListener('pointerup', pointerUp, opts);
      window.removeEventListener('touchend', cancel, opts);
      document.removeEventListener('pointercancel', cancel, opts);
      document.removeEventListener('contextmenu', cancel, opts);
      document.removeEventListener('dragstart', cancel, opts);
      document.removeEventListener('keydown', key, opts);
      document.removeEventListener('visibilitychange', vis, opts);
      window.removeEventListener('blur', cancel, opts);
    };
  }, [connectTo, setConnectionDrag]);

  const onBatchConnectMouseDown = useCallback(
    (e: ReactMouseEvent) => {
      e.stopPropagation();
      e.preventDefault();
      const sourceIds = [...selectedIdsRef.current];
      const sources = new Set(sourceIds);
      const move = (m: MouseEvent) => {
        setBatchConnect({ sourceIds, endX: m.clientX, endY: m.clientY });
        const id = nodeIdAt(document.elementFromPoint(m.clientX, m.clientY));
        setBatchConnectTargetId(id && !sources.has(id) ? id : null);
      };
      const up = (u: MouseEvent) => {
        document.removeEventListener('mousemove', move);
        document.removeEventListener('mouseup', up);
        setBatchConnectTargetId(null);
        const id = nodeIdAt(document.elementFromPoint(u.clientX, u.clientY));
        if (id && !sources.has(id)) {
          setBatchConnect(null);
          pushUndoSnapshot();
          updateEdges((prev) => {
            let list = prev;
            for (const s of sourceIds) list = addEdgeIfValid(nodesRef.current, list, createEdge({ id: s }, 'right', { id }), notify);
            return list;
          });
          setSelectedIds([id]);
          selectedIdsRef.current = [id];
        } else if (id) {
          setBatchConnect(null);
        } else {
          const el = canvasRef.current;
          if (!el) return;
          const r = el.getBoundingClientRect();
          const x = (u.clientX - r.left - panRef.current.x) / scaleRef.current;
          const y = (u.clientY - r.top - panRef.current.y) / scaleRef.current;
          setDanglingConnection({ isOpen: true, x, y, source: sourceIds[0], sourceHandle: 'right', startX: x, startY: y, sourceIds });
          canvasDragJustEndedRef.current = true;
        }
      };
      document.addEventListener('mousemove', move);
      document.addEventListener('mouseup', up);
    },
    [pushUndoSnapshot, updateEdges, notify],
  );

  const onDeleteEdge = useCallback(
    (edgeId: string, isBoxSelected: boolean) => {
      pushUndoSnapshot();
      const doomed = isBoxSelected ? boxSelectedRef.current : new Set([edgeId]);
      updateEdges((prev) => prev.filter((e) => !doomed.has(e.id)));
      setBoxSelectedEdgeIds(emptySet);
    },
    [pushUndoSnapshot, updateEdges],
  );

  // ---- Adding nodes ----
  const createNodeOfType = useCallback(
    (type: string) =>
      void commitGraphInsertSafely(`create ${type} node`, () => {
        const box = canvasBox() ?? { width: window.innerWidth, height: window.innerHeight };
        const c = { x: (box.width / 2 - panRef.current.x) / scaleRef.current, y: (box.height / 2 - panRef.current.y) / scaleRef.current };
        const { width, height } = defaultNodeSize(type, sizes);
        const p = findFreeSpot(c.x, c.y, nodesRef.current, { width, height, gap: 24, getNodeWidth, getNodeHeight, constrain: constrainNodeToViewport });
        return buildNodeInsertion(type, p.x, p.y);
      }),
    [commitGraphInsertSafely, sizes, getNodeWidth, getNodeHeight, constrainNodeToViewport],
  );
  const createNodeAtPoint = useCallback(
    (type: string, x: number, y: number) =>
      void commitGraphInsertSafely(`create ${type} node at point`, () => {
        if (!canvasRef.current) return null;
        return buildNodeInsertion(type, (x - panRef.current.x) / scaleRef.current, (y - panRef.current.y) / scaleRef.current);
      }),
    [commitGraphInsertSafely],
  );
  const createNodeFromConnection = useCallback(
    (type: string) => {
      const d = danglingRef.current;
      if (!d) return;
      const sources = d.sourceIds ?? [d.source];
      const right = d.sourceHandle === 'right';
      if (type === 'video' && right) {
        const probe: CanvasNodeRecord = { id: '__mivo-video-reference-capacity-check__', type: 'video', x: 0, y: 0, videoGenerationMode: 'auto', generationModelId: 'seedance-2.0-fast' };
        const all = [...nodesRef.current, probe];
        const accepted: CanvasEdgeRecord[] = [];
        for (const s of sources) {
          const edge = createEdge({ id: s }, 'right', probe);
          const message = validateConnection(all, accepted, edge);
          if (message) {
            showToast(message);
            return;
          }
          accepted.push(edge);
        }
      }
      void commitGraphInsertSafely(`create ${type} node from connection`, () => {
        const { width, height } = defaultNodeSize(type, sizes);
        const p = constrainNodeToViewport(right ? d.x + width + 32 : d.x - width - 32, d.y, width, height);
        const insertion = buildNodeInsertion(type, p.x, p.y, (node) => sources.map((s) => createEdge({ id: s }, d.sourceHandle, node)));
        const src = nodesRef.current.find((n) => n.id === sources[0]);
        if (type === 'audio' && right && sources.length === 1 && src?.type === 'audio') {
          const task = src.mediaTask as { taskId?: string } | undefined;
          const taskId = (task?.taskId ?? '').trim() || String(src.audioSourceTaskId ?? '').trim();
          const model = (src.generationRequestModelId as string) || (src.generationModelId as string) || 'suno_music';
          Object.assign(insertion.nodes[0], {
            name: `${(src.name ?? '').trim() || '音频'} 衍生`,
            promptText: src.promptText ?? '',
            generationModelId: model,
            generationRequestModelId: model,
            audioTitle: src.audioTitle,
            audioStyle: src.audioStyle,
            audioNegativeStyle: src.audioNegativeStyle,
            audioInstrumental: src.audioInstrumental,
            audioCustomMode: src.audioCustomMode,
            ...(taskId ? { audioSourceTaskId: taskId } : {}),
            audioSourceTrackIndex: Math.max(1, Number(src.audioActiveTrackIndex) || 1),
            audioTransformAction: 'extend',
            audioContinueAt: 30,
            audioWorkbenchSection: 'create',
          });
        }
        return insertion;
      });
    },
    [commitGraphInsertSafely, constrainNodeToViewport, showToast, sizes],
  );

  // ---- Groups ----
  const onGroupToggle = useCallback(
    (isUngroup: boolean) => {
      const sel = new Set(selectedIdsRef.current);
      if (isUngroup) {
        const g = nodesRef.current.find((n) => n.id === selectedIdsRef.current[0])?.groupId;
        if (!g) return;
        setNodes((prev) =>
          prev.map((n) => {
            if (n.groupId !== g) return n;
            const { groupId: _g, groupName: _n, groupColor: _c, ...rest } = n;
            return rest as CanvasNodeRecord;
          }),
        );
        setFrameNodeIds(emptyIds);
        setSelectedIds(emptyIds);
      } else {
        const id = newGroupId();
        setNodes((prev) => prev.map((n) => (sel.has(n.id) ? { ...n, groupId: id } : n)));
        setFrameNodeIds(emptyIds);
      }
    },
    [setNodes],
  );
  const onColorChange = useCallback(
    (colour: string | null, closeAfter: boolean) => {
      if (colour !== null && !isGroupColor(colour)) return;
      const sel = new Set(selectedIdsRef.current);
      setNodes((prev) =>
        prev.map((n) => {
          if (!sel.has(n.id)) return n;
          if (colour) return { ...n, groupColor: colour };
          const { groupColor: _c, ...rest } = n;
          return rest as CanvasNodeRecord;
        }),
      );
      if (closeAfter) setShowColorPicker(false);
    },
    [setNodes],
  );
  const onUngroupFrame = useCallback(
    (g: string) => {
      setNodes((prev) =>
        prev.map((n) => {
          if (n.groupId !== g) return n;
          const { groupId: _g, groupName: _n, ...rest } = n;
          return rest as CanvasNodeRecord;
        }),
      );
      setSelectedIds(emptyIds);
      setFrameNodeIds(emptyIds);
      setMarqueeBox(null);
    },
    [setNodes],
  );
  const onCommitGroupName = useCallback(
    (g: string) => {
      setNodes((prev) => prev.map((n) => (n.groupId === g ? { ...n, groupName: editingGroupNameRef.current } : n)));
      setEditingGroupId(null);
    },
    [setNodes],
  );
  const editingGroupNameRef = useRef(editingGroupName);
  editingGroupNameRef.current = editingGroupName;
  const enterGroupEdit = useCallback(
    (groupId: string) => {
      setEditModeGroupId(groupId);
      const ids = nodesRef.current.filter((n) => n.groupId === groupId).map((n) => n.id);
      setSelectedIds(ids);
      selectedIdsRef.current = ids;
      setFrameNodeIds(emptyIds);
      showToast('已进入组内编辑');
    },
    [showToast],
  );

  const onArrange = useCallback(
    (mode: ArrangeMode) => {
      pushUndoSnapshot();
      const box = canvasBox();
      const p = panRef.current;
      const s = scaleRef.current;
      const viewportBounds = box
        ? { left: (72 - p.x) / s, right: (box.width - 72 - p.x) / s, top: (72 - p.y) / s, bottom: (box.height - 132 - p.y) / s }
        : undefined;
      setNodes((prev) => arrangeNodes({ nodes: prev, selectedIds: selectedIdsRef.current, mode, gap: 32, getNodeWidth, getNodeHeight, viewportBounds }));
    },
    [pushUndoSnapshot, setNodes, getNodeWidth, getNodeHeight],
  );

  // ---- Clipboard, keyboard ----
  const { clipboardRef, copySelection, pasteClipboard } = useCanvasClipboard({
    nodesRef,
    edgesRef,
    selectedIdsRef,
    currentProjectIdRef,
    scaleRef,
    resolveCanvasPoint,
    getViewportCenterWorld,
    commitGraphInsertSafely,
    showToast,
    sizers: { getNodeWidth, getNodeHeight },
    adoptMedia: (list, from, to) =>
      adoptForeignMedia(list, from, to, {
        readBytes: (ref, projectId) => readMediaBytes(ref, projectId),
        importFile: (projectId, file) => importMediaAsset(projectId, { kind: 'file', file }) as never,
        displayUrl: (projectId, ref) => resolveMediaUrlSafe(projectId, ref),
        registerPreview: (projectId, media) => runtimePreviewsRef.current?.(projectId, media),
        warn: (message, details) => logWarn('general', message, details),
      }),
  });
  const runtimePreviewsRef = useRef<((projectId: string, media: Record<string, unknown>) => void) | null>(null);
  // ---- Drops and inserts, derived media, project file actions ----
  const runtimePreviews = useRuntimePreviewRegistry();
  runtimePreviewsRef.current = runtimePreviews.registerRuntimeMediaPreview as never;
  const createRenderableImportedNode = useMemo(
    () => (m: ImportedMedia, x: number, y: number, name?: string, prompt?: string) =>
      makeRenderableImportedNode(currentProjectIdRef.current, sizes, runtimePreviews.registerRuntimeMediaPreview as never)(m, x, y, name, prompt),
    [sizes, runtimePreviews.registerRuntimeMediaPreview],
  );
  const drops = useCanvasDrops({
    currentProjectId: () => currentProjectIdRef.current,
    nodes: () => nodesRef.current,
    setNodes,
    sizes,
    resolveCanvasPoint,
    resolveDesktopClientPoint,
    // Native file drops wait, like the DOM drops under it, while the unlock dialog is open.
    isDropBlocked: () => !!lockFlowRef.current?.showProjectUnlockModal,
    canvasRect: () => canvasRef.current?.getBoundingClientRect() ?? null,
    getViewportCenterWorld,
    constrainNodeToViewport,
    commitGraphInsertSafely,
    runGuarded,
    createRenderableImportedNode,
    getRuntimeMediaPreviewUrl: runtimePreviews.getRuntimeMediaPreviewUrl,
    showToast,
    t,
    logDetails: (facts) =>
      buildMediaLogDetails(facts, { projectId: currentProjectIdRef.current, saveMode: storeRef.current.saveMode, savePathPresent: !!getSavePath() }),
    onSelectAsset: (id) => chromeRef.current?.library.setSelectedLibraryAssetId(id),
    isOverLibraryPopup: (el) => !!el && !!chromeRef.current?.chrome.popupRefs.library.current?.contains(el),
  });
  const derivedMedia = useDerivedMedia({
    nodesRef: nodesRef as { current: readonly CanvasNodeRecord[] },
    currentProjectIdRef,
    placement: () => ({ sizes, getNodeWidth, getNodeHeight, constrain: constrainNodeToViewport }),
    commitGraphInsertSafely,
    pushUndoSnapshot,
    setNodes,
    updateEdges,
    select: (ids) => clearCanvasInteraction(ids),
    setHistoryItems: (update) => setHistoryItems((prev) => update(prev)),
    registerRuntimeMediaPreview: runtimePreviews.registerRuntimeMediaPreview as never,
    addLibraryAsset: (asset) => chromeRef.current?.library.setAssets((list) => [asset, ...list]),
    showToast,
  });
  const chromeRef = useRef<ReturnType<typeof useWorkspaceChrome> | null>(null);
  const projectActions = useProjectActions({
    currentProjectId,
    projectName: store.projectName,
    captureSnapshot: () => {
      viewportRef.current = currentViewport();
      return buildSnapshot();
    },
    persistCurrentProject,
    saveBeforeCreateProject: () => persistCurrentProject(t('saveBeforeCreateFailed')),
    createProject: (name, build) => store.createProject(name, build) as never,
    closeProductMenu: () => chromeRef.current?.chrome.setIsMivoMenuOpen(false),
    showToast,
    load: {
      nodesRef: nodesRef as { current: readonly CanvasNodeRecord[] },
      edgesRef: edgesRef as { current: readonly CanvasEdgeRecord[] },
      currentProjectIdRef,
      viewportProjectIdRef,
      setPendingViewport: (viewport) => setPendingViewport({ viewport, seq: ++pendingSeq.current }),
      setNodes: (n) => setNodes(n),
      setEdges,
      setHistoryItems: (items) => setHistoryItems(items),
      setProjectModelPreferences: workspaceModels.applyStoredSelection,
      clearCanvasInteraction: (ids) => clearCanvasInteraction(ids),
      resetView: () => {
        undoRef.current.clear();
        setView({ x: 0, y: 0 }, 1);
      },
    },
  });

  const lastMouseRef = useRef<{ clientX: number; clientY: number } | null>(null);

  const marks = useCanvasMarks({
    nodesRef: nodesRef as { current: readonly CanvasNodeRecord[] },
    selectedIdsRef,
    setNodes,
    setSelection: (ids) => {
      selectedIdsRef.current = ids;
      setSelectedIds(ids);
    },
    clearFrame: () => setFrameNodeIds(emptyIds),
    pushUndoSnapshot,
    showToast,
  });
  pruneNotesRef.current = marks.pruneNotes;
  const downloads = useMediaDownloads({
    nodesRef: nodesRef as { current: readonly CanvasNodeRecord[] },
    selectedIdsRef,
    currentProjectIdRef,
    getRuntimeMediaPreviewUrl: runtimePreviews.getRuntimeMediaPreviewUrl,
    showToast,
  });
  useWorkspaceShortcuts({
    selectedIds: () => selectedIdsRef.current,
    hasBoxSelectedEdges: () => boxSelectedRef.current.size > 0,
    isNoteActive: marks.isNoteActive,
    hasClipboard: () => !!clipboardRef.current,
    // No storyboard board is hosted yet; it reports its open state here once it is.
    isBoardOpen: () => false,
    openNote: marks.openNote,
    closeNote: marks.closeNote,
    toggleNoteControls: marks.toggleNoteControls,
    rate: marks.rate,
    openReviewStage: marks.openReviewStage,
    toggleDiscarded: marks.markDiscarded,
    deleteSelection: () => void deleteSelection(),
    groupByKey: marks.groupSelectionByKey,
    zoomBy,
    resetView,
    undo,
    redo,
    copy: () => void copySelection(),
    paste: () => void pasteClipboard(lastMouseRef.current),
    toggleAgentPanel: () => chromeRef.current?.toggleAgentPanel(),
    focusEdit: (id) => void focusNodeText(id),
  });

  // ---- Node callbacks: one stable record for every node view ----
  const latestRef = useRef({ selectNode, updateNodePosition, duplicateForDrag, pushUndoSnapshot, resetMoveSnapping, onConnectStart, onConnectEnd, enterGroupEdit, marks });
  latestRef.current = { selectNode, updateNodePosition, duplicateForDrag, pushUndoSnapshot, resetMoveSnapping, onConnectStart, onConnectEnd, enterGroupEdit, marks };
  const nodeCallbacks = useMemo<CanvasNodeCallbacks>(
    () => ({
      ...derivedMedia,
      onSelect: (id, e) => latestRef.current.selectNode(id, e),
      onUpdatePosition: (id, x, y) => latestRef.current.updateNodePosition(id, x, y),
      onDuplicateForDrag: (id, withEdges) => latestRef.current.duplicateForDrag(id, withEdges),
      onBeforeMove: () => latestRef.current.pushUndoSnapshot(),
      onMoveEnd: () => latestRef.current.resetMoveSnapping(),
      onConnectStart: (id, side, x, y) => latestRef.current.onConnectStart(id, side, x, y),
      onConnectEnd: (id) => latestRef.current.onConnectEnd(id),
      onEnterGroupEdit: (g) => latestRef.current.enterGroupEdit(g),
      onOpenNote: (id) => latestRef.current.marks.openNote(id),
      onCloseNote: (id) => latestRef.current.marks.closeNote(id),
      onChangeNote: (id, noteData) => latestRef.current.marks.updateNoteData(id, noteData),
      onDownloadNode: downloads.downloadNode,
      onContentChange: (id, content) =>
        setNodes((prev) =>
          prev.map((n) => {
            if (n.id !== id) return n;
            const rename = content.trim() !== '' && needsGeneratedName(n);
            return rename ? { ...n, content, name: nextNodeName(prev, n.type) } : { ...n, content };
          }),
        ),
      onUpdateNode: (id, patch) =>
        setNodes((prev) =>
          prev.map((n) => (n.id === id ? { ...n, ...patch, ...(patch.generationModelId ? { historyModelUnavailable: false } : {}) } : n)),
        ),
      onResize: (id, width, height) => setNodes((prev) => prev.map((n) => (n.id === id ? { ...n, width, height } : n))),
      getRuntimePreviewUrl: (ref) =>
        runtimePreviews.getRuntimeMediaPreviewUrl(currentProjectIdRef.current, ref) ?? resolveMediaUrlSafe(currentProjectIdRef.current, ref),
      getAllNodes: () => nodesRef.current,
      onOpenPresetManager: (anchor) => chromeRef.current?.chrome.openPresetManager(anchor),
      showToast,
    }),
    [setNodes, derivedMedia, runtimePreviews.getRuntimeMediaPreviewUrl, downloads.downloadNode, showToast],
  );
  // History entries reported by node views get distinct ids within one millisecond.
  const addHistoryEntry = useCallback((entry: Omit<HistoryItem, 'id' | 'timestamp'>) => {
    const now = Date.now();
    setHistoryItems((prev) => [{ ...entry, id: historyEntryId(now), timestamp: now }, ...prev].slice(0, maxHistoryItems));
  }, []);
  void addHistoryEntry;

  // Projects: the lock flow and the switch sequence of the project list.
  const projectLocks = useProjectLocks();
  const lockFlowRef = useRef<ReturnType<typeof useProjectLockFlow> | null>(null);
  const switchToProjectAndResetViewport = useCallback(async (projectId: string) => {
    await storeRef.current.switchProject(projectId);
    lockFlowRef.current?.setShowProjectUnlockModal(false);
    lockFlowRef.current?.setProjectUnlockState(null);
  }, []);
  const lockFlow = useProjectLockFlow({
    currentProjectId,
    projectName: store.projectName,
    hasLock: projectLocks.hasLock,
    setProjectLock: projectLocks.setProjectLock,
    removeProjectLock: projectLocks.removeProjectLock,
    verifyProjectLock: projectLocks.verifyProjectLock,
    switchToProjectAndResetViewport,
    showToast,
  });
  lockFlowRef.current = lockFlow;
  const selectProjectFromList = (projectId: string) =>
    void switchProjectFromList(projectId, {
      currentProjectId,
      projectNameOf: (id) => store.projects.find((p) => p.id === id)?.name ?? '',
      saveBeforeSwitchProject: () => persistCurrentProject(t('saveBeforeSwitchFailed')),
      hasLock: projectLocks.hasLock,
      isUnlocked: (id) => lockFlow.unlockedProjectIds.includes(id),
      requestSwitchLockedProject: lockFlow.requestSwitchLockedProject,
      switchToProjectAndResetViewport,
    });

  const menuSaveFolder = useProductMenuSaveFolder({
    currentProjectId,
    saveMode,
    saveStatus,
    saveError: store.saveError,
    persistCurrentProject,
    runGuarded,
    showToast,
    t,
  });

  const chromeUi = (chromeRef.current = useWorkspaceChrome({
    interfaceSettings,
    canvasStageRef: canvasRef,
    isImmersiveMode,
    setIsImmersiveMode,
    currentProjectId,
    nodes,
    edges,
    selectedIds,
    frameNodeIds,
    isReviewStageOpen: !!marks.reviewStageNodeIds,
    historyItems,
    setHistoryItems: (update) => setHistoryItems((prev) => update([...prev] as never) as never),
    commitGraphInsertSafely: async (label, build, options) => !!(await commitGraphInsertSafely(label, build as never, options)),
    getViewportCenterWorld,
    getNodeHeight: (n) => getNodeHeight(n as CanvasNodeRecord),
    showToast,
    projects: store.projects,
    projectName: store.projectName,
    isUntitledProjectName: (name) => !name.trim() || untitledProjectNames.has(name),
    renameProject: (id, name) => (store as { renameProject?: (i: string, n: string) => void }).renameProject?.(id, name),
    onSelectProject: selectProjectFromList,
    lockFlow,
    onDeleteProject: (id) =>
      void deleteProjectFromList(id, {
        currentProjectId,
        projectCount: store.projects.length,
        saveBeforeDeleteProject: () => persistCurrentProject(t('saveBeforeDeleteFailed')),
        deleteProject: (projectId) => storeRef.current.deleteProject(projectId),
        runGuarded,
        deleteFailedText: t('saveBeforeDeleteFailed'),
      }),
    onCreateProject: () =>
      void createProjectFromList({
        saveBeforeCreateProject: () => persistCurrentProject(t('saveBeforeCreateFailed')),
        createProject: (name) => storeRef.current.createProject(name),
        untitledName: t('untitledProject'),
        runGuarded,
        createFailedText: '新建项目失败',
      }),
    saveStatusRingClass: saveStatusInfo.ring,
    saveStatusLabel: t(saveStatusInfo.key),
    saveError: store.saveError,
    nodePanelState: [showNodePanel, setShowNodePanel],
    onCanvasUploadClick: drops.onCanvasUploadClick,
    insertAssetAtViewportCenter: (asset) => drops.runAssetInsert(asset),
    libraryDrag: drops.libraryDrag,
    applyHistoryItemToCanvas: (item) => void drops.applyHistoryItemToCanvas(item),
    revealHistoryItem: (item) => void drops.revealHistoryItem(item),
    saveMode,
    storagePathLabel: menuSaveFolder.storagePathLabel,
    onReselectSavePath: menuSaveFolder.onReselectSavePath,
    onOpenSaveFolder: menuSaveFolder.onOpenSaveFolder,
    exportPathLabel: projectActions.exportPathLabel,
    onReselectExportPath: () => void projectActions.handleReselectExportPathClick(),
    onOpenExportFolder: () => void projectActions.handleOpenExportFolderClick(),
    onExportProject: () => void projectActions.handleExportProject(),
    onImportProject: () => void projectActions.handleImportProject(),
    onExportPortableProjectFolder: () => void projectActions.handleExportPortableProjectFolder(),
    onImportPortableProjectFolder: () => void projectActions.handleImportPortableProjectFolder(),
    presetBackdrop: {
      shouldIgnoreClick: drops.libraryDrag.shouldIgnoreFloatingPopupOverlayClick,
      onDragOver: drops.domDrop.handleDragOver,
      onDrop: drops.domDrop.handleDrop,
    },
    settingsDrawer: {
      models: workspaceModels.models as unknown[],
      setModels: workspaceModels.setModels as (update: unknown) => void,
      projectModelPreferences,
      setProjectModelPreferences: workspaceModels.setProjectModelPreferences as (update: unknown) => void,
      globalApiEndpoint: workspaceModels.globalApiEndpoint,
      globalApiKey: workspaceModels.globalApiKey,
    },
  }));

  // ---- Render ----
  const selectedNodes = useMemo(() => selectedIds.map((id) => nodesById.get(id)).filter(Boolean) as CanvasNodeRecord[], [selectedIds, nodesById]);
  const frameNodes = useMemo(() => frameNodeIds.map((id) => nodesById.get(id)).filter(Boolean) as CanvasNodeRecord[], [frameNodeIds, nodesById]);
  const danglingOptions = useMemo(() => {
    if (!danglingConnection) return [];
    const types = (danglingConnection.sourceIds ?? [danglingConnection.source]).map((id) => nodesById.get(id)?.type).filter(Boolean) as string[];
    return connectableNodeTypes(types);
  }, [danglingConnection, nodesById]);
  const menuLabel = (type: string) => (type === '3d' ? '3D' : t(type));
  const addEntries = addNodeMenuItems.map((m) => ({ ...m, label: menuLabel(m.type) }));
  const connectionEntries = addNodeMenuItems
    .filter((m) => danglingOptions.includes(m.type))
    .map((m) => ({ ...m, label: ({ text: t('textGen'), image: t('imageGen'), video: t('videoGen') } as Record<string, string>)[m.type] ?? menuLabel(m.type) }));

  // An edge whose ends are both off-screen is still drawn while its path crosses the view.
  const visibleEdges = edges.filter((e) => {
    if (visibleIds.has(e.source) || visibleIds.has(e.target)) return true;
    const s = nodesById.get(e.source);
    const t = nodesById.get(e.target);
    if (!s || !t) return false;
    const b = routedEdgeBounds(e, s, t, edgeGroupBounds, getNodeWidth);
    return !(b.right < cullBox.left || b.left > cullBox.right || b.bottom < cullBox.top || b.top > cullBox.bottom);
  });
  const menuSizes = menuSizesOfScale(interfaceSettings.settings.add_node_panel_scale);
  const panelWidth = interfaceSettings.sizes.addNodeMenuWidth;
  const menuHeight = addNodeMenuHeight(6, menuSizes);
  const connectionMenuHeight = addNodeMenuHeight(connectionEntries.length, menuSizes);

  return (
    <div
      data-testid="canvas-app"
      className="flex h-screen w-screen overflow-hidden font-sans selection:bg-[#444]"
      style={{ background: isLight ? '#f5f5f4' : '#000', color: isLight ? '#1a1a1a' : '#eee' }}
    >
      <div className="relative flex min-w-0 flex-1 flex-col overflow-hidden" data-testid="canvas-main-column">
        {chromeUi.mainColumn}
        {drops.uploadInput}
        {chromeUi.agentLauncher}
        {showNodePanel && !isImmersiveMode && typeof document !== 'undefined' &&
          createPortal(
            <AddNodeMenu
              testId="add-node-panel"
              title={t('addNode')}
              isLight={isLight}
              entries={addEntries}
              sizes={menuSizes}
              withTestIds
              onChoose={(type) => {
                createNodeOfType(type);
                setShowNodePanel(false);
              }}
              onMouseLeave={() => setShowNodePanel(false)}
              className="fixed rounded-2xl"
              style={{ ...chromeUi.addNodeStyles?.shellStyle, zIndex: 97 }}
            />,
            document.body,
          )}
        {canvasAddNodeMenu.isOpen && !isImmersiveMode && (
          <AddNodeMenu
            testId="canvas-add-node-menu"
            title={t('addNode')}
            isLight={isLight}
            entries={addEntries}
            withTestIds
            onChoose={(type) => createNodeAtPoint(type, canvasAddNodeMenu.x, canvasAddNodeMenu.y)}
            className="absolute rounded-2xl"
            sizes={menuSizes}
            style={{ ...menuPositionInside(canvasAddNodeMenu, panelWidth, menuHeight, canvasSize), width: panelWidth, height: menuHeight, borderRadius: interfaceSettings.settings.popup_border_radius, zIndex: 51 }}
          />
        )}
        {danglingConnection && !isImmersiveMode && (
          <AddNodeMenu
            testId="connection-node-menu"
            title={t('referenceNode')}
            isLight={isLight}
            entries={connectionEntries}
            withTestIds={false}
            sizes={menuSizes}
            onChoose={createNodeFromConnection}
            className="settings-scroll-area absolute overflow-y-auto rounded-2xl"
            style={{
              left: Math.min(Math.max(pan.x + danglingConnection.x * scale, 72), Math.max(72, window.innerWidth - panelWidth - 16)),
              top: Math.min(Math.max(pan.y + danglingConnection.y * scale - 80, 16), Math.max(16, window.innerHeight - connectionMenuHeight - 16)),
              width: panelWidth,
              height: connectionMenuHeight,
              maxHeight: Math.max(120, connectionMenuHeight + 2 * interfaceSettings.settings.popup_padding),
              borderRadius: interfaceSettings.settings.popup_border_radius,
              zIndex: 100,
            }}
          />
        )}
        {!isImmersiveMode && (
          <BottomLeftBlock zoom={interfaceSettings.sizes.bottomBlockZoom}>
            {showMinimap && (
              <Minimap
                nodes={nodes}
                pan={pan}
                scale={scale}
                canvasRef={canvasRef}
                onNavigate={(x, y) => setPan({ x, y })}
                mapWidth={interfaceSettings.sizes.mapWidth}
                mapHeight={interfaceSettings.sizes.mapHeight}
                isLight={isLight}
                nodeWidth={interfaceSettings.sizes.sizeConfig.nodeWidth}
                nodeHeight={interfaceSettings.sizes.sizeConfig.nodeHeight}
                audioHeight={interfaceSettings.sizes.sizeConfig.audioHeight}
              />
            )}
            <ZoomToolbar
              isLight={isLight}
              scale={scale}
              showGridSnap={showGridSnap}
              showMinimap={showMinimap}
              canvasTheme={canvasTheme}
              onZoomIn={() => setScaleAtOrigin(scaleRef.current + 0.2)}
              onZoomOut={() => setScaleAtOrigin(scaleRef.current - 0.2)}
              onScaleChange={setScaleAtOrigin}
              onResetZoom={resetView}
              onFitToScreen={fitView}
              onToggleGridSnap={() => {
                showGridSnapRef.current = !showGridSnapRef.current;
                setShowGridSnap(showGridSnapRef.current);
                resetMoveSnapping();
              }}
              onToggleMinimap={() => setShowMinimap((v) => !v)}
              onToggleCanvasTheme={interfaceSettings.toggleCanvasTheme}
              onOpenShortcuts={() => chromeUi.setIsShortcutModalOpen(true)}
              labels={{
                minimap: t('minimap'),
                gridSnap: t('gridSnap'),
                resetZoom: t('resetZoomLabel'),
                fitScreen: t('fitScreen'),
                darkCanvas: t('darkCanvas'),
                lightCanvas: t('lightCanvas'),
                shortcuts: t('shortcuts'),
              }}
            />
          </BottomLeftBlock>
        )}
        <div
          ref={canvasRef}
          data-canvas-stage=""
          data-testid="canvas-stage"
          data-hydrated={isHydrated ? 'true' : 'false'}
          className="absolute inset-0 cursor-grab select-none active:cursor-grabbing"
          style={{
            zIndex: 0,
            touchAction: 'none',
            overscrollBehavior: 'none',
            backgroundColor: isLight ? '#f5f5f4' : '#0a0a0a',
            backgroundImage: `radial-gradient(circle, ${isLight ? `rgba(0,0,0,${interfaceSettings.settings.dot_opacity})` : `rgba(255,255,255,${interfaceSettings.settings.dot_opacity})`} ${interfaceSettings.settings.dot_size}px, ${isLight ? '#f5f5f4' : '#0a0a0a'} ${interfaceSettings.settings.dot_size}px)`,
            backgroundSize: `${interfaceSettings.settings.dot_spacing * scale}px ${interfaceSettings.settings.dot_spacing * scale}px`,
            backgroundPosition: `${pan.x}px ${pan.y}px`,
          }}
          onMouseDown={handleCanvasMouseDown}
          onClick={() => {
            if (chromeUi.chrome.showProjectSidebar) chromeUi.chrome.setShowProjectSidebar(false);
            if (chromeUi.chrome.isHistoryDrawerOpen) chromeUi.chrome.setIsHistoryDrawerOpen(false);
          }}
          onDragOver={drops.domDrop.handleDragOver}
          onDragEnter={drops.domDrop.handleDragEnter}
          onDrop={drops.domDrop.handleDrop}
          onMouseMove={(e) => (lastMouseRef.current = { clientX: e.clientX, clientY: e.clientY })}
          onDoubleClick={handleCanvasDoubleClick}
        >
          <EmptyCanvasHint isVisible={!nodes.length} isLight={isLight} zoom={interfaceSettings.sizes.emptyStateZoom} doubleClickLabel={t('doubleClick')} mivoLabel={t('mivo')} />
          <div
            data-canvas-world=""
            data-testid="canvas-world"
            data-scale={scale}
            data-pan={`${pan.x},${pan.y}`}
            className="absolute left-0 top-0 h-full w-full"
            style={{ transformOrigin: '0 0', transform: `translate(${pan.x}px, ${pan.y}px) scale(${scale})`, pointerEvents: 'none' }}
          >
            <svg className="absolute left-0 top-0 h-full w-full" style={{ overflow: 'visible', pointerEvents: 'none', zIndex: 0 }}>
              {visibleEdges.map((e) => {
                const s = nodesById.get(e.source);
                const tt = nodesById.get(e.target);
                if (!s || !tt) return null;
                return (
                  <CanvasEdge
                    key={e.id}
                    id={e.id}
                    path={routedEdgePath(e, s, tt, edgeGroupBounds, getNodeWidth)}
                    isActive={selectedSet.has(e.source) || selectedSet.has(e.target)}
                    isBoxSelected={boxSelectedEdgeIds.has(e.id)}
                    onDelete={onDeleteEdge}
                  />
                );
              })}
              <ConnectionPreview edge={connectionDrag} />
              <BatchConnectPreview
                batchConnect={batchConnect}
                targetId={batchConnectTargetId}
                nodesById={nodesById}
                pan={pan}
                scale={scale}
                getNodeWidth={getNodeWidth}
                getNodeHeight={getNodeHeight}
              />
            </svg>
            <SelectionFrame
              nodes={frameNodes}
              isLight={isLight}
              nodeBorderRadius={sizeConfig.nodeBorderRadius}
              getNodeWidth={getNodeWidth}
              getNodeHeight={getNodeHeight}
              onMouseDown={(e) => {
                e.preventDefault();
                e.stopPropagation();
                dragNodes(e, frameNodeIds);
              }}
            />
            <GroupLayer
              groups={visibleGroups}
              nodeBorderRadius={sizeConfig.nodeBorderRadius}
              isLight={isLight}
              editingGroupId={editingGroupId}
              editingGroupName={editingGroupName}
              labels={{ newGroup: t('newGroup'), saveAsTemplate: '保存为模板', saveTemplateShort: '存模板', ungroup: t('ungroup') }}
              getNodeWidth={getNodeWidth}
              getNodeHeight={getNodeHeight}
              onEditingGroupNameChange={setEditingGroupName}
              onStartEditingGroup={(g, name) => {
                setEditingGroupId(g);
                setEditingGroupName(name);
              }}
              onCommitGroupName={onCommitGroupName}
              onSaveTemplate={(name, nodeIds) => chromeUi.library.setTemplateSaveDraft({ name, nodeIds })}
              onUngroup={onUngroupFrame}
            />
            <div data-testid="canvas-node-container" style={{ pointerEvents: 'auto' }}>
              {visibleNodes.map((n) => (
                <CanvasNodeMemo
                  key={n.id}
                  node={n}
                  isDoodle={n.type === 'doodle'}
                  currentProjectId={currentProjectId}
                  isSelected={selectedSet.has(n.id)}
                  selectedCount={selectedIds.length}
                  scale={scale}
                  canvasTheme={canvasTheme}
                  isGroupNodeLocked={!!n.groupId && n.groupId !== editModeGroupId}
                  isNoteActive={marks.activeNoteIds.has(n.id)}
                  noteControlsVisible={!marks.hiddenNoteControlIds.has(n.id)}
                  sizeConfig={sizeConfig}
                  models={workspaceModels.models}
                  projectModelPreferences={projectModelPreferences}
                  globalApiEndpoint={workspaceModels.globalApiEndpoint}
                  callbacks={nodeCallbacks}
                  promptPresets={chromeUi.presets.promptPresets}
                />
              ))}
            </div>
          </div>
          <MarqueeBox box={marqueeBox} isLight={isLight} />
          <AlignmentGuides guides={guides} pan={pan} scale={scale} />
          <SelectionToolbar
            selected={selectedNodes}
            firstSelected={nodesById.get(selectedIds[0] ?? '')}
            pan={pan}
            scale={scale}
            isLight={isLight}
            showColorPicker={showColorPicker}
            labels={{
              batchDownload: t('batchDownload'),
              createCopy: t('createCopy'),
              group: t('group'),
              ungroup: t('ungroup'),
              saveToAsset: t('saveToAsset'),
              bgColor: t('bgColor'),
              customColor: t('customColor'),
              quickColor: t('quickColor'),
              defaultColor: t('defaultColor'),
              batchConnect: t('batchConnect'),
              arrange: t('arrange'),
              arrangeGrid: t('arrangeGrid'),
              arrangeHorizontal: t('arrangeHorizontal'),
              arrangeVertical: t('arrangeVertical'),
            }}
            getNodeWidth={getNodeWidth}
            getNodeHeight={getNodeHeight}
            onGroupToggle={onGroupToggle}
            onToggleColorPicker={() => setShowColorPicker((v) => !v)}
            onColorChange={onColorChange}
            onBatchConnectMouseDown={onBatchConnectMouseDown}
            onBatchDownload={downloads.downloadSelectionMedia}
            onCopySelection={() => copySelection(true)}
            onArrange={onArrange}
          />
        </div>
      </div>
      <ExitSaveDialog
        isOpen={showExitConfirm}
        isLight={isLight}
        savePath={getSavePath()}
        error={exitSaveError}
        title={t('save')}
        savePathLabel={t('savePath')}
        saveAndCloseLabel={t('saveAndClose')}
        cancelLabel={t('cancel')}
        onConfigurePath={() => {
          setShowExitConfirm(false);
          chromeUi.openProductMenuForSavePath();
        }}
        onSaveAndClose={() => void confirmSaveAndClose()}
        onCancel={cancelClose}
      />
      {chromeUi.rightColumn}
      {chromeUi.floating}
      {marks.reviewStageNodeIds && (
        <Suspense fallback={null}>
          <ReviewStage
            isOpen
            nodes={nodes.filter((n) => marks.reviewStageNodeIds?.includes(n.id))}
            projectId={currentProjectId}
            onClose={marks.closeReviewStage}
            onRateNode={marks.setNodeRating}
            onSetDiscarded={marks.setNodeDiscarded}
            resolveMedia={nodeCallbacks.getRuntimePreviewUrl}
          />
        </Suspense>
      )}
      {toastMessage &&
        createPortal(
          <div
            data-testid="toast"
            className="pointer-events-none fixed bottom-6 right-6 max-w-[360px] rounded-xl bg-neutral-800 px-4 py-2 text-sm text-white shadow-xl"
            style={{ zIndex: 99999 }}
          >
            {toastMessage}
          </div>,
          document.body,
        )}
    </div>
  );
}

export { isDesktop };
