// Persistence wiring: the workspace's one project save (`projectSave.ts`) made once, the
// guards built on it, the exit dialog's state and the close flow.
import { useCallback, useEffect, useRef, useState } from 'react';
import { isRefusedWriteText } from '../../store/projectFiles';
import { type ProjectStoreValue } from '../../store/ProjectStore';
import { useDesktopCloseFlow, useSaveGuards, type PersistOptions } from '../../store/saveGuards';
import { type CanvasEdgeRecord, type CanvasNodeRecord } from '../graph/records';
import { type WorkspaceServices } from './shared';
import { useRecord } from '../../core/recordStore';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { ViewStateApi } from './useViewState';
import type { WorkspaceModels } from './useWorkspaceModels';
import type { TextLookup } from '../../shell/i18n/I18nProvider';
import { ProjectSave, type ProjectSaveHost } from './projectSave';

export interface PersistenceInputs {
  workspace: WorkspaceStore;
  services: WorkspaceServices;
  /** The project store as this render sees it. */
  project: ProjectStoreValue;
  view: Pick<ViewStateApi, 'pan' | 'scale' | 'currentViewport'>;
  models: Pick<WorkspaceModels, 'modelPreferencesRef' | 'projectModelPreferences'>;
  /** Tags this workspace's saves. */
  writer: string;
}

export function usePersistence({ workspace, services, project: store, view, models, writer }: PersistenceInputs) {
  const { t, showToast } = services;
  const { currentProjectId, isHydrated } = store;
  const { pan, scale, currentViewport } = view;
  const { modelPreferencesRef, projectModelPreferences } = models;
  // Renders the graph shown, so `savePending` is read for this very graph.
  useRecord(workspace.graph.record);
  const [showExitConfirm, setShowExitConfirm] = useState(false);
  const [exitSaveError, setExitSaveErrorState] = useState<string | null>(null);
  // A completed graph save renders again: the status is read from the save.
  const [, setSavedTick] = useState(0);
  // The save is made once, on the store itself; what changes between renders (the language's
  // text lookup, the toast, the view's reading) is read through one reference.
  const live = useRef({ t, showToast, currentViewport });
  live.current = { t, showToast, currentViewport };
  const [save] = useState(() => {
    const host: ProjectSaveHost = {
      writer,
      modelPreferencesRef,
      currentViewport: () => live.current.currentViewport(),
      showToast: (text) => live.current.showToast(text),
      t: ((key: string) => live.current.t(key)) as TextLookup,
      setExitSaveError: setExitSaveErrorState,
      onSaved: () => setSavedTick((n) => n + 1),
    };
    return new ProjectSave(workspace, store.store, host);
  });
  useEffect(() => save.attach(), [save]);
  // The view and the model choice are no records: a change of them is told to the save.
  useEffect(() => save.viewChanged(), [save, pan, scale, projectModelPreferences]);

  const persistCurrentProject = useCallback((failureMessage: string, options: PersistOptions = {}) => save.saveCurrent(failureMessage, options), [save]);
  // The guards are built here once; the chrome and the project actions take them from here.
  const guards = useSaveGuards({ persistCurrentProject, t, setExitSaveError: setExitSaveErrorState, setShowExitConfirm });
  const { requestAppClose, saveBeforeConfirmedClose } = guards;
  const { confirmSaveAndClose, cancelClose } = useDesktopCloseFlow({
    showExitConfirm,
    setShowExitConfirm,
    setExitSaveError: setExitSaveErrorState,
    requestAppClose,
    saveBeforeConfirmedClose,
  });

  const { setEdges, edgesRef } = workspace.graph;
  const updateEdges = useCallback(
    (updater: (prev: readonly CanvasEdgeRecord[]) => readonly CanvasEdgeRecord[]) => {
      const next = updater(edgesRef.current);
      if (next === edgesRef.current) return;
      setEdges(next);
      save.writeEdges(next);
    },
    [setEdges, edgesRef, save],
  );
  const buildSnapshot = useCallback((partial?: { nodes?: readonly CanvasNodeRecord[]; edges?: readonly CanvasEdgeRecord[] }) => save.buildSnapshot(partial), [save]);
  const isLoaded = useCallback(() => save.isLoaded(), [save]);
  const savePending = save.savePending(currentProjectId, isHydrated);
  // A key held from the views is an edit to save all the same: the status renders when one starts.
  const pendingShown = useRef(savePending);
  pendingShown.current = savePending;
  useEffect(
    () =>
      workspace.graph.heldEdits.subscribe(() => {
        if (!pendingShown.current && save.savePending(currentProjectId, isHydrated)) setSavedTick((n) => n + 1);
      }),
    [workspace, save, currentProjectId, isHydrated],
  );

  // A write that storage refused is said once per failing streak, whichever save met it.
  const toastedRefusalRef = useRef<string | null>(null);
  useEffect(() => {
    if (store.saveStatus === 'saved') toastedRefusalRef.current = null;
    if (store.saveStatus !== 'failed' || !isRefusedWriteText(store.saveError) || toastedRefusalRef.current === store.saveError) return;
    toastedRefusalRef.current = store.saveError;
    showToast(store.saveError as string);
  }, [store.saveStatus, store.saveError, showToast]);

  return {
    save,
    guards,
    holdSaves: save.holdSaves,
    releaseSaves: save.releaseSaves,
    savePending,
    isLoaded,
    buildSnapshot,
    showExitConfirm,
    setShowExitConfirm,
    exitSaveError,
    persistCurrentProject,
    requestAppClose,
    saveBeforeConfirmedClose,
    confirmSaveAndClose,
    cancelClose,
    updateEdges,
  };
}

export type PersistenceApi = ReturnType<typeof usePersistence>;
