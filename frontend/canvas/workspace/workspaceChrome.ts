// The chrome's managers and bindings from the workspace's store and managers.
import type { Dispatch, SetStateAction } from 'react';
import { ModelSettingsPanel } from '../../generation/models/ModelSettingsPanel';
import type { ProjectStoreValue } from '../../store/ProjectStore';
import type { useRuntimePreviewRegistry } from '../../store/media/runtimePreviews';
import type { useProjectLockFlow } from '../../store/projectLocks';
import type { ChromeViews } from '../chrome/chromeViews';
import { useProductMenuSaveFolder } from '../chrome/productMenuActions';
import { createProjectFromList, deleteProjectFromList, switchProjectFromList } from '../chrome/projectSwitch';
import { useChromeHost } from '../chrome/useChromeHost';
import type { InterfaceSettingsState } from '../chrome/useInterfaceSettings';
import type { HistoryItemLike, LibraryWorkspace } from '../chrome/useLibraryHost';
import type { CanvasNodeRecord, GraphInsertion, HistoryItem } from '../graph/records';
import type { useCanvasDrops } from '../insert/useCanvasDrops';
import type { useProjectActions } from '../projectActions/useProjectActions';
import { describeSaveStatus, untitledProjectNames, type Sizers, type WorkspaceServices } from './shared';
import { useRecord } from '../../core/recordStore';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { GraphCommitsApi } from './useGraphCommits';
import type { PersistenceApi } from './usePersistence';
import type { ViewStateApi } from './useViewState';
import type { WorkspaceModels } from './useWorkspaceModels';

/** A history entry of the library views with the fields a stored entry always has. */
const storedHistoryItem = (item: HistoryItemLike): HistoryItem =>
  isHistoryItem(item) ? item : { ...item, content: item.content ?? '', nodeName: item.nodeName ?? '' };
function isHistoryItem(item: HistoryItemLike): item is HistoryItem {
  return item.content !== undefined && item.nodeName !== undefined;
}

/** What the chrome's managers take from the workspace. */
interface ChromeHostOfInputs {
  workspace: WorkspaceStore;
  services: WorkspaceServices & { getMediaImportMessage: (error: unknown) => string };
  project: ProjectStoreValue;
  view: Pick<ViewStateApi, 'canvasRef' | 'getViewportCenterWorld'>;
  sizers: Sizers;
  interfaceSettings: InterfaceSettingsState;
  isImmersiveMode: boolean;
  /** The guarded graph insert and the media adoption of placed templates. */
  graph: {
    commitGraphInsertSafely: GraphCommitsApi['commitGraphInsertSafely'];
    adoptMedia: NonNullable<LibraryWorkspace['adoptMedia']>;
  };
  runtimePreviews: ReturnType<typeof useRuntimePreviewRegistry>;
  lockFlow: ReturnType<typeof useProjectLockFlow>;
  isReviewStageOpen: boolean;
}

export function useWorkspaceChromeHost(inputs: ChromeHostOfInputs) {
  const { workspace, services, project, view, sizers, graph, runtimePreviews } = inputs;
  const { nodes, edges, historyItems } = useRecord(workspace.graph.record);
  const { selectedIds, frameNodeIds } = useRecord(workspace.selection.record);
  const { showNodePanel } = useRecord(workspace.interaction.record);
  const { setHistoryItems } = workspace.graph;
  return useChromeHost({
    interfaceSettings: inputs.interfaceSettings,
    canvasStageRef: view.canvasRef,
    isImmersiveMode: inputs.isImmersiveMode,
    isReviewStageOpen: inputs.isReviewStageOpen,
    currentProjectId: project.currentProjectId,
    nodes,
    edges,
    selectedIds,
    frameNodeIds,
    historyItems,
    setHistoryItems: (update) => setHistoryItems((prev) => update([...prev]).map(storedHistoryItem)),
    // The library's inserts are template and role nodes: records of the graph that were stored.
    commitGraphInsertSafely: async (label, build, options) => !!(await graph.commitGraphInsertSafely(label, build as () => Promise<GraphInsertion>, options)),
    adoptMedia: graph.adoptMedia,
    getViewportCenterWorld: view.getViewportCenterWorld,
    getNodeHeight: (n) => sizers.getNodeHeight(n as CanvasNodeRecord),
    showToast: services.showToast,
    lockFlow: inputs.lockFlow,
    nodePanelState: [showNodePanel, workspace.interaction.setShowNodePanel],
    getRuntimeMediaPreviewUrl: runtimePreviews.getRuntimeMediaPreviewUrl,
    registerRuntimeMediaPreview: runtimePreviews.registerRuntimeMediaPreview,
    runGuarded: services.runGuarded,
    getMediaImportMessage: services.getMediaImportMessage,
    saveMode: project.saveMode,
  });
}

/** What the chrome components take from the workspace beside the managers. */
interface ChromeViewsOfInputs {
  services: WorkspaceServices;
  project: ProjectStoreValue;
  immersive: Dispatch<SetStateAction<boolean>>;
  models: WorkspaceModels;
  persistence: Pick<PersistenceApi, 'savePending' | 'persistCurrentProject' | 'guards'>;
  drops: ReturnType<typeof useCanvasDrops>;
  /** The project file actions, the lock flow and the switch of the project list. */
  projects: {
    actions: ReturnType<typeof useProjectActions>;
    lockFlow: ReturnType<typeof useProjectLockFlow>;
    hasLock: (projectId: string) => boolean;
    switchToProject: (projectId: string) => Promise<void>;
  };
}

export function useChromeViews(inputs: ChromeViewsOfInputs): ChromeViews {
  const { services, project, models, persistence, drops, projects } = inputs;
  const { t, showToast, runGuarded, storeRef } = services;
  const { currentProjectId, saveMode, saveStatus } = project;
  const { persistCurrentProject, guards } = persistence;
  const { actions, lockFlow } = projects;

  const menuSaveFolder = useProductMenuSaveFolder({
    currentProjectId,
    saveMode,
    saveStatus,
    saveError: project.saveError,
    persistCurrentProject,
    joinSaveFolder: (folder) => storeRef.current.joinSaveFolder(folder),
    runGuarded,
    showToast,
    t,
  });
  // A change not yet written is not saved; a failed save shows as failed until one succeeds.
  const saveStatusInfo = describeSaveStatus(saveStatus !== 'failed' && persistence.savePending ? 'saving' : saveStatus, saveMode);

  return {
    setIsImmersiveMode: inputs.immersive,
    projects: project.projects,
    projectName: project.projectName,
    isUntitledProjectName: (name) => !name.trim() || untitledProjectNames.has(name),
    renameProject: (id, name) => project.renameProject(id, name),
    onSelectProject: (projectId) =>
      void switchProjectFromList(projectId, {
        currentProjectId,
        projectNameOf: (id) => project.projects.find((p) => p.id === id)?.name ?? '',
        saveBeforeSwitchProject: guards.saveBeforeSwitchProject,
        hasLock: projects.hasLock,
        isUnlocked: (id) => lockFlow.unlockedProjectIds.includes(id),
        requestSwitchLockedProject: lockFlow.requestSwitchLockedProject,
        switchToProjectAndResetViewport: projects.switchToProject,
      }),
    onDeleteProject: (id) =>
      void deleteProjectFromList(id, {
        currentProjectId,
        projectCount: project.projects.length,
        saveBeforeDeleteProject: guards.saveBeforeDeleteProject,
        deleteProject: (projectId) => storeRef.current.deleteProject(projectId),
        runGuarded,
        deleteFailedText: t('saveBeforeDeleteFailed'),
      }),
    onCreateProject: () =>
      void createProjectFromList({
        saveBeforeCreateProject: guards.saveBeforeCreateProject,
        createProject: (name) => storeRef.current.createProject(name),
        untitledName: t('untitledProject'),
        runGuarded,
        createFailedText: '新建项目失败',
      }),
    saveStatusRingClass: saveStatusInfo.ring,
    // Nothing is claimed before the project has been read (a start may find nothing can be saved).
    saveStatusLabel: project.isHydrated ? t(saveStatusInfo.key) : '',
    saveError: project.saveError,
    onCanvasUploadClick: drops.onCanvasUploadClick,
    insertAssetAtViewportCenter: (asset, label) => drops.runAssetInsert(asset, label),
    libraryDrag: drops.libraryDrag,
    applyHistoryItemToCanvas: (item) => void drops.applyHistoryItemToCanvas(storedHistoryItem(item)),
    revealHistoryItem: (item) => void drops.revealHistoryItem(storedHistoryItem(item)),
    storagePathLabel: menuSaveFolder.storagePathLabel,
    onReselectSavePath: menuSaveFolder.onReselectSavePath,
    onOpenSaveFolder: menuSaveFolder.onOpenSaveFolder,
    exportPathLabel: actions.exportPathLabel,
    onReselectExportPath: () => void actions.handleReselectExportPathClick(),
    onOpenExportFolder: () => void actions.handleOpenExportFolderClick(),
    onExportProject: () => void actions.handleExportProject(),
    onImportProject: () => void actions.handleImportProject(),
    onExportPortableProjectFolder: () => void actions.handleExportPortableProjectFolder(),
    onImportPortableProjectFolder: () => void actions.handleImportPortableProjectFolder(),
    presetBackdrop: {
      shouldIgnoreClick: drops.libraryDrag.shouldIgnoreFloatingPopupOverlayClick,
      onDragOver: drops.domDrop.handleDragOver,
      onDrop: drops.domDrop.handleDrop,
    },
    settingsDrawer: {
      models: models.models as unknown[],
      setModels: models.setModels as (update: unknown) => void,
      projectModelPreferences: models.projectModelPreferences,
      setProjectModelPreferences: models.setProjectModelPreferences as (update: unknown) => void,
      globalApiEndpoint: models.globalApiEndpoint,
      globalApiKey: models.globalApiKey,
      ModelSettingsPanel,
    },
  };
}
