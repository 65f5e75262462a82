// Persistence: the snapshot of the live graph, the timed save, the recovery copy, the immediate edge write, the saves on leaving and the close flow.
import { useCallback, useEffect, useRef, useState } from 'react';
import { isDesktop } from '../../shell/ipc';
import { watchEdits, writeWorkspaceCopy } from '../../store/saveManager';
import { isRefusedWriteText } from '../../store/projectFiles';
import { isProjectUnsaved, type ProjectStoreValue } from '../../store/ProjectStore';
import { writeProjectView } from '../../store/projectViews';
import { logError } from '../../shell/appLog';
import { accountScopeChangedEvent, currentStoragePrefix } from '../../shell/storageKeys';
import { type CanvasEdgeRecord, type CanvasNodeRecord, type CanvasViewport } from '../graph/records';
import { useDesktopCloseFlow, usePersistCurrentProject, useSaveGuards } from '../../store/saveGuards';
import { type CanvasSnapshot, copyDelayMs, normalizeProjectSnapshot, saveDelayMs, switchDelayMs, switchWindowMs, debounceDelay, type WorkspaceServices } from './shared';
import { useRecord } from './store/records';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { ViewStateApi } from './useViewState';
import type { WorkspaceModels } from './useWorkspaceModels';
import type { ProjectHydrationApi } from './useProjectHydration';

export interface PersistenceInputs {
  workspace: WorkspaceStore;
  services: WorkspaceServices;
  /** The project store as this render sees it. */
  project: ProjectStoreValue;
  view: Pick<ViewStateApi, 'pan' | 'scale' | 'currentViewport'>;
  models: Pick<WorkspaceModels, 'modelPreferencesRef' | 'projectModelPreferences'>;
  hydration: Pick<ProjectHydrationApi, 'storedBaselineRef' | 'historyBaselineRef'>;
}

export function usePersistence({ workspace, services, project: store, view, models, hydration }: PersistenceInputs) {
  const { t, showToast, storeRef, saveOwnSnapshot } = services;
  const { currentProjectId, isHydrated, saveMode } = store;
  const { pan, scale, currentViewport } = view;
  const { modelPreferencesRef, projectModelPreferences } = models;
  const { storedBaselineRef, historyBaselineRef } = hydration;
  const { nodes, edges, historyItems } = useRecord(workspace.graph.record);
  const { nodesRef, edgesRef, historyItemsRef, setEdges } = workspace.graph;
  const { selectionBaselineRef, viewportRef, currentProjectIdRef, loadedProjectIdRef, viewportProjectIdRef } = workspace.view;
  const graphNow = () => [nodesRef.current, edgesRef.current, historyItemsRef.current, modelPreferencesRef.current];
  // The graph (nodes, edges, history, model selection) of the last graph save this
  // workspace completed; while the live graph is still that one, a change is the view's alone.
  const savedGraphRef = useRef<unknown[] | null>(null);
  /** True while the graph is still the one the store holds: a change since is the view's alone. */
  const graphUnchangedSinceSave = () => {
    const b = storedBaselineRef.current;
    if (b && (b.nodes !== nodesRef.current || b.edges !== edgesRef.current || historyBaselineRef.current !== historyItemsRef.current || selectionBaselineRef.current !== modelPreferencesRef.current)) storedBaselineRef.current = null;
    if (storedBaselineRef.current) return true;
    const saved = savedGraphRef.current;
    return !!saved && graphNow().every((v, i) => v === saved[i]);
  };
  const sameView = (a: CanvasViewport, b: CanvasViewport) => Math.abs(a.zoom - b.zoom) < 1e-9 && Math.abs(a.centerX - b.centerX) < 1e-6 && Math.abs(a.centerY - b.centerY) < 1e-6;
  // The view as the store or the view record holds it.
  const savedViewRef = useRef<CanvasViewport | null>(null);
  /** True while the graph and view are still those the store holds (nothing to save). */
  const unchangedSinceLoad = () => {
    if (!graphUnchangedSinceSave()) return false;
    const kept = savedViewRef.current ?? storedBaselineRef.current?.viewport;
    return !!kept && sameView(currentViewport(), kept);
  };
  /** A view-only change: the view record takes it, the graph is not written again. */
  const saveViewOnly = () => {
    const v = currentViewport();
    viewportRef.current = v;
    if (writeProjectView(currentProjectIdRef.current, v)) savedViewRef.current = v;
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
  }, [nodesRef, edgesRef, modelPreferencesRef, historyItemsRef, viewportRef]);
  // A completed graph save renders again: the status is read from `savedGraphRef`.
  const [, setSavedTick] = useState(0);
  const noteGraphSaved = (graph: unknown[], view: CanvasViewport) => {
    savedGraphRef.current = graph;
    savedViewRef.current = view;
    setSavedTick((n) => n + 1);
  };
  useEffect(() => {
    savedGraphRef.current = null;
    savedViewRef.current = null;
  }, [currentProjectId]);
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
      const graph = graphNow();
      const view = viewportRef.current;
      return storePersist(failureMessage, options).then((ok) => {
        if (ok) noteGraphSaved(graph, view);
        return ok;
      });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- graphNow and isLoaded read refs only; listed, they would renew this callback (and re-arm the timed save) every render
    [storePersist, viewportRef],
  );
  // The guards are built here once; the chrome and the project actions take them from here.
  const guards = useSaveGuards({
    persistCurrentProject,
    t,
    setExitSaveError: setExitSaveErrorState,
    setShowExitConfirm,
  });
  const { requestAppClose, saveBeforeConfirmedClose } = guards;
  const { confirmSaveAndClose, cancelClose } = useDesktopCloseFlow({
    showExitConfirm,
    setShowExitConfirm,
    setExitSaveError: setExitSaveErrorState,
    requestAppClose,
    saveBeforeConfirmedClose,
  });
  useEffect(() => watchEdits(() => workspace.graph.editedAt), [workspace]);
  // `prefix`: the account scope to write to, the one of the moment when not given.
  const writeRecoveryCopy = useCallback(
    (partial?: { nodes?: readonly CanvasNodeRecord[]; edges?: readonly CanvasEdgeRecord[] }, prefix = currentStoragePrefix()) =>
      writeWorkspaceCopy(currentProjectIdRef.current, buildSnapshot(partial), storeRef.current.projects, prefix),
    [buildSnapshot, currentProjectIdRef, storeRef],
  );
  // An edge change made while the project was not yet confirmed loaded, written once it is.
  const edgeChangeWaitingRef = useRef(false);
  const persistEdgeChange = useCallback(
    (nextEdges: readonly CanvasEdgeRecord[]) => {
      const projectId = currentProjectIdRef.current;
      if (loadedProjectIdRef.current !== projectId) {
        edgeChangeWaitingRef.current = true;
        return;
      }
      edgeChangeWaitingRef.current = false;
      writeRecoveryCopy({ edges: nextEdges });
      // Handed over now, in order with any other save of this task (a Delete right after
      // must not be overwritten by this older graph).
      const graph = [nodesRef.current, nextEdges, historyItemsRef.current, modelPreferencesRef.current];
      const view = viewportRef.current;
      saveOwnSnapshot(projectId, buildSnapshot({ edges: nextEdges }))
        .then(() => currentProjectIdRef.current === projectId && noteGraphSaved(graph, view))
        .catch((error) => logError('project-save', 'Failed to persist edge change', error));
    },
    [buildSnapshot, writeRecoveryCopy, saveOwnSnapshot, currentProjectIdRef, loadedProjectIdRef, nodesRef, historyItemsRef, modelPreferencesRef, viewportRef],
  );
  // Loading is confirmed in an effect of some render, not always one that re-arms the timed
  // save: a waiting edge change is written then, unless the load replaced it with the stored graph.
  useEffect(() => {
    if (!edgeChangeWaitingRef.current || !isLoaded()) return;
    edgeChangeWaitingRef.current = false;
    if (!graphUnchangedSinceSave()) persistEdgeChange(edgesRef.current);
  });
  const updateEdges = useCallback(
    (updater: (prev: readonly CanvasEdgeRecord[]) => readonly CanvasEdgeRecord[]) => {
      const next = updater(edgesRef.current);
      if (next === edgesRef.current) return;
      setEdges(next);
      persistEdgeChange(next);
    },
    [setEdges, persistEdgeChange, edgesRef],
  );

  // A pointer drag (nodes, a selection, a group) holds the timed save and the recovery
  // copy: the gesture is saved once, when it ends, not whenever a frame ran long.
  // A hold that no move renewed for 2 s (a release the page never saw) lapses.
  const savesHeldRef = useRef(false);
  const heldAtRef = useRef(0);
  const [savesReleased, setSavesReleased] = useState(0);
  const holdSaves = useCallback(() => {
    savesHeldRef.current = true;
    heldAtRef.current = Date.now();
  }, []);
  const savesHeld = () => savesHeldRef.current && Date.now() - heldAtRef.current < 2000;
  const releaseSaves = useCallback(() => {
    if (!savesHeldRef.current) return;
    savesHeldRef.current = false;
    setSavesReleased((n) => n + 1);
  }, []);
  const recentSwitchRef = useRef(true);
  useEffect(() => {
    recentSwitchRef.current = true;
    const timer = setTimeout(() => (recentSwitchRef.current = false), switchWindowMs);
    return () => clearTimeout(timer);
  }, [currentProjectId]);
  // The first change not yet written by each timer: continuous editing still writes at
  // least once per longest wait.
  const savePendingSinceRef = useRef<number | null>(null);
  const copyPendingSinceRef = useRef<number | null>(null);
  // Read in the render that shows the graph: an edit is pending from the commit that draws it
  // until a save of that very graph has completed (a save started before it does not count).
  const savePending = isHydrated && loadedProjectIdRef.current === currentProjectId && !graphUnchangedSinceSave();
  // Only edits start the longest wait: a view that keeps moving (a long pan) is saved
  // when it stops, as before, instead of rewriting a large project every second.
  const editedSince = (seen: { current: unknown[] | null }) => {
    const now = [nodes, edges, historyItems, projectModelPreferences];
    const changed = !seen.current || now.some((v, i) => v !== (seen.current as unknown[])[i]);
    seen.current = now;
    return changed;
  };
  const saveSeenRef = useRef<unknown[] | null>(null);
  const copySeenRef = useRef<unknown[] | null>(null);
  useEffect(() => {
    if (!isHydrated || loadedProjectIdRef.current !== currentProjectId) return undefined;
    const now = Date.now();
    if (editedSince(saveSeenRef)) savePendingSinceRef.current ??= now;
    const timer = setTimeout(
      () => {
        if (savesHeld() || !isLoaded()) return;
        savePendingSinceRef.current = null;
        if (unchangedSinceLoad()) return;
        if (graphUnchangedSinceSave()) saveViewOnly();
        else void persistCurrentProject(t('saveRetryNeeded'), { suppressToast: true });
      },
      debounceDelay(recentSwitchRef.current ? switchDelayMs : saveDelayMs, savePendingSinceRef.current, now),
    );
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the helpers read refs or this render's listed graph; listed, they would re-arm the timer every render
  }, [currentProjectId, nodes, edges, historyItems, pan, scale, projectModelPreferences, saveMode, isHydrated, persistCurrentProject, t, savesReleased, loadedProjectIdRef]);
  useEffect(() => {
    if (!isHydrated || loadedProjectIdRef.current !== currentProjectId) return undefined;
    const snapshotNodes = nodes;
    const snapshotEdges = edges;
    const now = Date.now();
    if (editedSince(copySeenRef)) copyPendingSinceRef.current ??= now;
    const timer = setTimeout(
      () => {
        if (savesHeld() || !isLoaded()) return;
        copyPendingSinceRef.current = null;
        // The view record is the copy of a view-only change (the timed save writes it).
        if (!graphUnchangedSinceSave()) writeRecoveryCopy({ nodes: snapshotNodes, edges: snapshotEdges });
      },
      debounceDelay(recentSwitchRef.current ? switchDelayMs : copyDelayMs, copyPendingSinceRef.current, now),
    );
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the helpers read refs or this render's listed graph; listed, they would re-arm the timer every render
  }, [currentProjectId, nodes, edges, historyItems, pan, scale, projectModelPreferences, store.projects, isHydrated, writeRecoveryCopy, savesReleased, loadedProjectIdRef]);

  // Another account signed in while this graph stays shown (the session recovery): its
  // unsaved work goes to the recovery copy of the account it was loaded for, and nothing
  // is saved again until the new account's project has been loaded.
  const scopeRef = useRef(currentStoragePrefix());
  useEffect(() => {
    const onScope = () => {
      const before = scopeRef.current;
      scopeRef.current = currentStoragePrefix();
      if (before === scopeRef.current || !isLoaded()) return;
      if (!graphUnchangedSinceSave()) writeRecoveryCopy(undefined, before);
      loadedProjectIdRef.current = '';
      // The new account's project loads as one from elsewhere (its own view, no undo steps of this one), even under the same id.
      viewportProjectIdRef.current = '';
    };
    window.addEventListener(accountScopeChangedEvent, onScope);
    return () => window.removeEventListener(accountScopeChangedEvent, onScope);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- isLoaded and graphUnchangedSinceSave read refs only; listed, they would re-add the listener every render
  }, [writeRecoveryCopy, loadedProjectIdRef, viewportProjectIdRef]);

  // A write that storage refused is said once per failing streak, whichever save met it.
  const toastedRefusalRef = useRef<string | null>(null);
  useEffect(() => {
    if (store.saveStatus === 'saved') toastedRefusalRef.current = null;
    if (store.saveStatus !== 'failed' || !isRefusedWriteText(store.saveError) || toastedRefusalRef.current === store.saveError) return;
    toastedRefusalRef.current = store.saveError;
    showToast(store.saveError as string);
  }, [store.saveStatus, store.saveError, showToast]);

  useEffect(() => {
    const leave = (event?: Event) => {
      if (!isLoaded()) return;
      viewportRef.current = currentViewport();
      void persistCurrentProject('退出前自动保存失败', { suppressToast: true });
      // The browser build keeps projects only in web storage: leaving after a refused
      // save asks first (the desktop has its exit dialog).
      if (event?.type === 'beforeunload' && !isDesktop() && isProjectUnsaved(currentProjectIdRef.current)) {
        event.preventDefault();
        (event as BeforeUnloadEvent).returnValue = '';
      }
    };
    const onVisibility = () => document.visibilityState === 'hidden' && leave();
    const onSaveNow = () => leave();
    window.addEventListener('pagehide', leave);
    window.addEventListener('beforeunload', leave);
    window.addEventListener('mivo:save-current-project-now', onSaveNow);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('pagehide', leave);
      window.removeEventListener('beforeunload', leave);
      window.removeEventListener('mivo:save-current-project-now', onSaveNow);
      document.removeEventListener('visibilitychange', onVisibility);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- isLoaded reads refs only; listed, it would re-add the leave listeners every render
  }, [currentViewport, persistCurrentProject, currentProjectIdRef, viewportRef]);

  return { guards, holdSaves, releaseSaves, savePending, unchangedSinceLoad, isLoaded, snapshotEdgesRef, buildSnapshot, showExitConfirm, setShowExitConfirm, exitSaveError, setExitSaveErrorState, storePersist, persistCurrentProject, requestAppClose, saveBeforeConfirmedClose, confirmSaveAndClose, cancelClose, writeRecoveryCopy, persistEdgeChange, updateEdges, recentSwitchRef };
}

export type PersistenceApi = ReturnType<typeof usePersistence>;
