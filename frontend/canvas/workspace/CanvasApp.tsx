// The canvas workspace: graph state, undo, view, persistence wiring and the stage.
import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { logWarn } from '../../shell/appLog';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { useToast } from '../../shell/useToast';
import { versionLabel } from '../../shell/version';
import {
  maxHistoryItems,
  nodeSizeDefaults,
  nodeSizers,
  type CanvasEdgeRecord,
  type CanvasNodeRecord,
} from '../graph/records';
import { useCanvasClipboard } from '../clipboard/useCanvasClipboard';
import { useCanvasMarks } from '../shortcuts/useCanvasMarks';
import { useWorkspaceShortcuts } from './useWorkspaceShortcuts';
import { useMediaDownloads } from '../downloads/useMediaDownloads';
import { useProjectStore } from '../../store/ProjectStore';
import { ExitSaveDialog } from '../../store/saveGuards';
import { useDerivedMedia } from '../derived/useDerivedMedia';
import { useCanvasDrops } from '../insert/useCanvasDrops';
import { useProjectActions } from '../projectActions/useProjectActions';
import { useRuntimePreviewRegistry } from '../../store/media/runtimePreviews';
import { readMediaBytes, resolveMediaUrlSafe } from '../../store/media/mediaRefs';
import { importMediaAsset } from '../../store/media/mediaImport';
import { adoptForeignMedia } from '../clipboard/foreignMedia';
import { getSavePath } from '../../store/storageLocation';
import { useInterfaceSettings } from '../chrome/useInterfaceSettings';
import { ChromeFloating } from '../chrome/ChromeFloating';
import { AgentLauncher, ChromeMainColumn } from '../chrome/ChromeMainColumn';
import { useProjectLockFlow, useProjectLocks } from '../../store/projectLocks';
import { useWorkspaceModels } from './useWorkspaceModels';
import { useRecord } from '../../core/recordStore';
import { useUndoFollow, useWorkspaceStore } from './store/useWorkspaceStore';
import { useViewState } from './useViewState';
import { useProjectHydration } from './useProjectHydration';
import { usePersistence } from './usePersistence';
import { useViewInput } from './useViewInput';
import { useDerivedViews } from './useDerivedViews';
import { useGraphCommits } from './useGraphCommits';
import { usePresses } from './usePresses';
import { useConnections } from './useConnections';
import { useNodeCreation } from './useNodeCreation';
import { useGroups } from './useGroups';
import { useWorkspaceApiObject } from './useWorkspaceApiObject';
import { useChromeViews, useWorkspaceChromeHost } from './workspaceChrome';
import { useNodeHosting } from './useNodeHosting';
import { useStoryboardHosting } from './useStoryboardHosting';
import { WorkspaceApiContext, type WorkspacePanelHost } from '../../core/workspaceApi';
import { WorkspacePanelSlots } from './WorkspacePanelSlots';
import { StageChrome } from './StageChrome';
import { WorkspaceStage } from './WorkspaceStage';
import { useCreditLedger } from '../../generation/account/creditLedger';
import { lazyView } from '../../shell/preloadChunk';
import { useSaveNoticeToasts } from '../../store/saveNotices';

const appVersionText = versionLabel();
const restartNoticeMs = 10000;
const ReviewStage = lazyView('ReviewStage', () => import('../../nodes/review/ReviewStage'));

export default function CanvasApp() {
  const { t } = useI18n();
  const { toastMessage, showToast, runGuarded, getMediaImportMessage } = useToast(t);
  useSaveNoticeToasts(showToast);
  const store = useProjectStore();
  const { currentProjectId, projectData, isHydrated } = store;
  const storeRef = useRef(store);
  storeRef.current = store;
  // Tags this workspace's saves, so hydration can tell them from changes made elsewhere.
  const writerIdRef = useRef(`workspace-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`);
  const services = { t, showToast, runGuarded, storeRef };

  const interfaceSettings = useInterfaceSettings();
  const { canvasTheme, isLight } = interfaceSettings;
  const nodeScale = interfaceSettings.settings.node_scale;
  const sizes = useMemo(() => nodeSizeDefaults(nodeScale), [nodeScale]);
  const sizers = useMemo(() => nodeSizers(sizes), [sizes]);
  const { getNodeWidth, getNodeHeight } = sizers;
  const [isImmersiveMode, setIsImmersiveMode] = useState(false);

  const workspaceModels = useWorkspaceModels({ isHydrated, currentProjectId, storedSelection: projectData[currentProjectId]?.modelPreferences });
  const { modelPreferencesRef } = workspaceModels;
  // Mounted once; its three operations are stable and go to nodes and the agent.
  const creditLedger = useCreditLedger();

  // The workspace store: graph, selection, interaction, view bookkeeping and undo
  const workspace = useWorkspaceStore(currentProjectId);
  const { nodes, edges } = useRecord(workspace.graph.record);
  const { nodesRef, edgesRef, historyItemsRef, setNodes, setEdges, setHistoryItems } = workspace.graph;
  const { viewportRef, currentProjectIdRef, viewportProjectIdRef, setPendingViewport } = workspace.view;
  // The storyboard board, open for one drawing node at a time
  const storyboard = useStoryboardHosting({
    nodes, setNodes, currentProjectId, nodeScale, canvasTheme,
    models: workspaceModels.visibleModels, globalApiEndpoint: workspaceModels.globalApiEndpoint,
  });
  workspace.interaction.closeBoardRef.current = storyboard.close;
  // View state
  const view = useViewState({ viewportRef });
  const {
    panRef, scaleRef, dotSpacingRef, setView,
    currentViewport, applyViewport, getViewportCenterWorld, getVisibleCenterWorld, resolveCanvasPoint, constrainNodeToViewport, promptBarZoneOf, openPromptBarZones
  } = view;
  // Undo
  useUndoFollow(workspace);
  const { pushUndoSnapshot } = workspace;
  // Selection and interaction
  const { selectedIds } = useRecord(workspace.selection.record);
  const { setSelectedIds, selectedIdsRef } = workspace.selection;
  const { setTemplateSaveDraftRef } = workspace.interaction;
  const { clearCanvasInteraction } = workspace;
  // Hydration of the current project
  const hydration = useProjectHydration({ workspace, project: store, writerIdRef, modelPreferencesRef, applyViewport });
  const { pendingSeq } = hydration;
  // Persistence
  const persistence = usePersistence({ workspace, services, project: store, view, models: workspaceModels, writer: writerIdRef.current });
  const {
    holdSaves, releaseSaves, isLoaded, buildSnapshot, showExitConfirm, setShowExitConfirm, exitSaveError,
    persistCurrentProject, confirmSaveAndClose, cancelClose, updateEdges
  } = persistence;
  // ---- Document title ----
  useEffect(() => {
    document.title = appVersionText;
  }, []);
  // The shell reloads the page with ?restarted=1 after its web process ended.
  useEffect(() => {
    const url = new URL(window.location.href);
    if (!url.searchParams.has('restarted')) return;
    url.searchParams.delete('restarted');
    window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
    logWarn('runtime', 'The page was reloaded after its web process ended');
    showToast(t('viewRestarted'), restartNoticeMs);
  }, [showToast, t]);

  // Page zoom guard, space, wheel
  const {
    zoomBy, setScaleAtOrigin, fitView, resetView
  } = useViewInput({ workspace, view, sizers });
  // Derived views: index, culling
  const derived = useDerivedViews({ workspace, sizers });
  const {
    nodesById, spatialRef
  } = derived;
  // Commits, deletion and consistency
  const {
    commitGraphInsertSafely, deleteSelection, pruneNotesRef
  } = useGraphCommits({ workspace, services, persistence, nodesById });
  // Selection, presses, moves
  const presses = usePresses({ workspace, view, sizers, spatialRef, saves: { holdSaves, releaseSaves } });
  const { resetMoveSnapping } = presses;
  // Connections
  const connections = useConnections({ workspace, view, showToast, updateEdges });
  // Adding nodes
  const {
    createNodeOfType, createNodeAtPoint, createNodeFromConnection
  } = useNodeCreation({ workspace, view, sizes, sizers, showToast, commitGraphInsertSafely, spatialRef });
  // Groups and arrangement
  const groupActions = useGroups({ workspace, view, sizers, showToast });
  // This run's media previews. Pasted nodes and placed templates bring another project's files along.
  const runtimePreviews = useRuntimePreviewRegistry();
  const adoptMedia = <N extends object>(list: readonly N[], from: string, to: string) =>
    adoptForeignMedia(list as readonly CanvasNodeRecord[], from, to, {
      readBytes: (ref, projectId) => readMediaBytes(ref, projectId),
      importFile: (projectId, file) => importMediaAsset(projectId, { kind: 'file', file }),
      displayUrl: (projectId, ref) => resolveMediaUrlSafe(projectId, ref),
      registerPreview: (projectId, media) => runtimePreviews.registerRuntimeMediaPreview(projectId, media),
      warn: (message, details) => logWarn('general', message, details),
    }) as unknown as Promise<N[]>;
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
  // Notes, ratings and the review stage
  const marks = useCanvasMarks({
    nodesRef: nodesRef as { current: readonly CanvasNodeRecord[] },
    selectedIdsRef,
    setNodes,
    setSelection: (ids) => {
      selectedIdsRef.current = ids;
      setSelectedIds(ids);
    },
    pushUndoSnapshot,
    showToast,
  });
  pruneNotesRef.current = marks.pruneNotes;
  // ---- The chrome's managers; its components mount below ----
  const chromeHost = useWorkspaceChromeHost({
    workspace, services: { ...services, getMediaImportMessage }, project: store, view, sizers, interfaceSettings,
    isImmersiveMode, graph: { commitGraphInsertSafely, adoptMedia }, runtimePreviews, lockFlow,
    isReviewStageOpen: !!marks.reviewStageNodeIds,
  });
  const { library } = chromeHost;
  setTemplateSaveDraftRef.current = library.setTemplateSaveDraft;
  // ---- Clipboard, drops and inserts, derived media, project file actions, keyboard ----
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
    adoptMedia,
  });
  const drops = useCanvasDrops({
    workspace, services, view, sizes, commitGraphInsertSafely, runtimePreviews,
    // Native file drops wait, like the DOM drops under it, while the unlock dialog is open;
    // the storyboard board takes its own drops.
    isDropBlocked: () => !!lockFlowRef.current?.showProjectUnlockModal || storyboard.isOpen(),
    library: {
      onSelectAsset: (id) => library.setSelectedLibraryAssetId(id),
      isOverLibraryPopup: (el) => !!el && !!chromeHost.chrome.popupRefs.library.current?.contains(el),
    },
  });
  const derivedMedia = useDerivedMedia({
    nodesRef: nodesRef as { current: readonly CanvasNodeRecord[] },
    currentProjectIdRef,
    placement: () => ({
      sizes, getNodeWidth, getNodeHeight, constrain: constrainNodeToViewport,
      barZone: (source) => promptBarZoneOf(source, getNodeHeight(source), interfaceSettings.sizes.sizeConfig.promptBarWidth),
      openBars: openPromptBarZones,
    }),
    commitGraphInsertSafely,
    pushUndoSnapshot,
    setNodes,
    updateEdges,
    select: (ids) => clearCanvasInteraction(ids),
    setHistoryItems: (update) => setHistoryItems((prev) => update(prev)),
    registerRuntimeMediaPreview: runtimePreviews.registerRuntimeMediaPreview,
    releaseRuntimeMediaPreview: runtimePreviews.releaseRuntimeMediaPreview,
    addLibraryAsset: (asset) => library.setAssets((list) => [asset, ...list]),
    showToast,
  });
  const projectActions = useProjectActions({
    currentProjectId,
    projectName: store.projectName,
    captureSnapshot: () => {
      viewportRef.current = currentViewport();
      return buildSnapshot();
    },
    persistCurrentProject,
    isLoaded,
    saveBeforeCreateProject: persistence.guards.saveBeforeCreateProject,
    createProject: (name, build) => store.createProject(name, build),
    closeProductMenu: () => chromeHost.chrome.setIsMivoMenuOpen(false),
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
      clearCanvasInteraction,
      resetView: () => {
        workspace.undo.clear();
        setView({ x: 0, y: 0 }, 1);
      },
    },
  });

  const lastMouseRef = useRef<{ clientX: number; clientY: number } | null>(null);

  const downloads = useMediaDownloads({
    nodesRef: nodesRef as { current: readonly CanvasNodeRecord[] },
    selectedIdsRef,
    currentProjectIdRef,
    getRuntimeMediaPreviewUrl: runtimePreviews.getRuntimeMediaPreviewUrl,
    showToast,
  });
  const runAction = useWorkspaceShortcuts({
    workspace, viewInput: { zoomBy, resetView, fitView }, commits: { deleteSelection }, presses, marks,
    clipboard: { clipboardRef, copySelection, pasteClipboard }, groups: groupActions,
    creation: { createNodeOfType, createNodeAtPoint, createNodeFromConnection }, downloads,
    isBoardOpen: storyboard.isOpen, lastMouseRef, toggleAgentPanel: chromeHost.toggleAgentPanel,
  });

  // ---- The workspace API: what plug-ins (node kinds, generation, agent, storyboard) use ----
  const workspaceApi = useWorkspaceApiObject({
    currentProjectIdRef, nodesRef, edgesRef, selectedIdsRef, panRef, scaleRef, currentViewport,
    commitGraphInsertSafely, pushUndoSnapshot, setNodes, updateEdges, getViewportCenterWorld: getVisibleCenterWorld, constrainNodeToViewport, openPromptBarZones,
    models: () => workspaceModels.models,
    globalApi: () => ({ endpoint: workspaceModels.globalApiEndpoint, key: workspaceModels.globalApiKey }),
    historyRef: historyItemsRef,
    updateHistory: (update) => setHistoryItems((prev) => update(prev).slice(0, maxHistoryItems)),
    assets: () => library.assets,
    addAsset: (entry) => nodeHosting.api.onAssetAdd(entry),
    ledger: creditLedger,
    select: (ids) => clearCanvasInteraction([...ids]),
    centerOn: (node) => applyViewport({ zoom: scaleRef.current, centerX: node.x, centerY: node.y }),
    showToast, runAction, nodes, edges, selectedIds, currentProjectId,
  });

  // ---- Node hosting: one stable node API, folded records and neighbour summaries ----
  const nodeHosting = useNodeHosting({
    workspace, presses, connections, groups: groupActions, marks,
    host: {
      openStoryboard: storyboard.open,
      openPresetManager: (anchor) => chromeHost.chrome.openPresetManager(anchor),
      addLibraryAsset: (asset) => library.setAssets((list) => [asset, ...list]),
      downloadNode: downloads.downloadNode,
    },
    runtimePreviews: { getRuntimePreview: runtimePreviews.getRuntimeMediaPreviewUrl, registerRuntimePreview: runtimePreviews.registerRuntimeMediaPreview },
    updateEdges, derivedMedia, ledger: creditLedger, showToast,
  });
  const neighboursById = nodeHosting.neighbours(nodes, edges);


  const chromeViews = useChromeViews({
    services, project: store, immersive: setIsImmersiveMode, models: workspaceModels, persistence, drops,
    projects: { actions: projectActions, lockFlow, hasLock: projectLocks.hasLock, switchToProject: switchToProjectAndResetViewport },
  });
  const panelHost: WorkspacePanelHost = {
    ...chromeHost.panelHost,
    models: {
      all: workspaceModels.models,
      visible: workspaceModels.visibleModels,
      globalApiEndpoint: workspaceModels.globalApiEndpoint,
      globalApiKey: workspaceModels.globalApiKey,
    },
  };

  // ---- Render ----
  dotSpacingRef.current = interfaceSettings.settings.dot_spacing;

  return (
    <WorkspaceApiContext.Provider value={workspaceApi.api}>
    <div
      data-testid="canvas-app"
      className="flex h-screen w-screen overflow-hidden font-sans selection:bg-[#444]"
      style={{ background: isLight ? '#f5f5f4' : '#000', color: isLight ? '#1a1a1a' : '#eee' }}
    >
      <div className="relative flex min-w-0 flex-1 flex-col overflow-clip" data-testid="canvas-main-column">
        <ChromeMainColumn host={chromeHost} views={chromeViews} />
        {drops.uploadInput}
        <AgentLauncher host={chromeHost} />
        {!isImmersiveMode && (
          <StageChrome
            workspace={workspace} view={view} nodesById={nodesById} interfaceSettings={interfaceSettings} addNodeStyles={chromeHost.addNodeStyles}
            runAction={runAction} setScaleAtOrigin={setScaleAtOrigin} resetMoveSnapping={resetMoveSnapping}
            openShortcuts={() => chromeHost.dialogs.setIsShortcutModalOpen(true)}
          />
        )}
        <WorkspaceStage
          workspace={workspace} view={view} derived={derived} presses={presses} connections={connections} groups={groupActions} sizers={sizers}
          interfaceSettings={interfaceSettings} nodeHosting={nodeHosting} neighboursById={neighboursById} marks={marks} workspaceModels={workspaceModels}
          runtimePreviews={runtimePreviews} chrome={chromeHost} drops={drops} lastMouseRef={lastMouseRef} runAction={runAction}
          currentProjectId={currentProjectId} isHydrated={isHydrated}
        />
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
          chromeHost.openProductMenuForSavePath();
        }}
        onSaveAndClose={() => void confirmSaveAndClose()}
        onCancel={cancelClose}
      />
      {chromeHost.isRightColumnOpen && <WorkspacePanelSlots api={workspaceApi.api} area="right-column" host={panelHost} />}
      <ChromeFloating host={chromeHost} views={chromeViews} />
      {marks.reviewStageNodeIds && (
        <Suspense fallback={null}>
          <ReviewStage
            isOpen
            nodes={nodes.filter((n) => marks.reviewStageNodeIds?.includes(n.id))}
            projectId={currentProjectId}
            onClose={marks.closeReviewStage}
            onRateNode={marks.setNodeRating}
            onSetDiscarded={marks.setNodeDiscarded}
          />
        </Suspense>
      )}
      {toastMessage &&
        createPortal(
          <div
            data-testid="toast"
            className="pointer-events-none fixed bottom-6 right-6 max-w-[min(360px,calc(100vw-48px))] whitespace-pre-wrap rounded-xl bg-neutral-800 px-4 py-2 text-sm text-white shadow-xl [overflow-wrap:anywhere]"
            style={{ zIndex: 99999 }}
          >
            {toastMessage}
          </div>,
          document.body,
        )}
      <WorkspacePanelSlots api={workspaceApi.api} area="overlay" host={{ ...panelHost, storyboard: storyboard.hosting }} />
      {workspaceApi.popups}
    </div>
    </WorkspaceApiContext.Provider>
  );
}

