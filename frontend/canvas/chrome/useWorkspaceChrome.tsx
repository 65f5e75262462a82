// The workspace chrome in one hook: the top bar, the rail with its popups, the project
// sidebar, the settings drawer and panel, the library views, the agent column and the
// help dialogs. CanvasApp calls the manager once with the store and mounts the returned
// pieces; `useChromeHost` takes the loose bindings, so the chrome mounts alone too.
import { Suspense, useCallback, useRef, useState, type Dispatch, type DragEventHandler, type SetStateAction, type MouseEvent as ReactMouseEvent, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { panelTypography } from '../../generation/models/panelTypography';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { isDesktop as detectDesktop } from '../../shell/ipc';
import { LazyPresetManagerModal, usePromptPresets } from '../../shell/presets/promptPresets';
import { productMenuView } from '../../core/productMenu';
import { addNodeMenuItems } from '../../core/nodeKinds';
import { SettingsDrawer, type SettingsDrawerProps } from '../../shell/settings/SettingsDrawer';
import type { SaveMode } from '../../store/storageLocation';
import { SaveTemplateDialog } from '../../shell/SaveTemplateDialog';
import { ProjectLockDialog, ProjectUnlockDialog, type useProjectLockFlow } from '../../store/projectLocks';
import type { LibraryAsset } from '../../store/library/assetLibrary';
import type { DragPreview } from '../../store/library/libraryDrag';
import { fetchCurrentUser, hasAccountToken } from '../../generation/account/accountClient';
import { LazyAvatarAdjustModal, useAppProfile, useProfileContactSync } from '../../store/profile/appProfile';
import { useAccountBarVariables, useRightColumnResize } from './agentColumn';
import { LazyChangelogModal, LazyShortcutModal } from '../help';
import { InterfaceSettingsPanel } from './InterfaceSettingsPanel';
import { addNodeMenuHeight } from './interfaceSettings';
import {
  addNodePanelStyles,
  anchorOfElement,
  popupBottomLimit,
  railPopupStyles,
  scrollAreaStyle,
  type PopupStyles,
} from './popupPlacement';
import { ProjectSidebar, type ProjectSidebarProps } from './ProjectSidebar';
import { AgentLauncherButton } from '../../agent/panel/AgentLauncherButton';
import type { WorkspacePanelHost } from '../../core/workspaceApi';
import { AssetBrowser } from '../../agent/library/AssetBrowser';
import { AssetDetailDialog } from '../../agent/library/AssetDetailDialog';
import { AssetLibraryPopup } from '../../agent/library/AssetLibraryPopup';
import { BrowserModalShell } from '../../agent/library/BrowserModalShell';
import { HistoryBrowser } from '../../agent/library/HistoryBrowser';
import { HistoryPopup } from '../../agent/library/HistoryPopup';
import { LibraryDragPreview } from '../../agent/library/LibraryDragPreview';
import { RoleDetailDialog } from '../../agent/library/RoleDetailDialog';
import { RoleLibraryBrowser } from '../../agent/library/RoleLibraryBrowser';
import { TemplateBrowser } from '../../agent/library/TemplateBrowser';
import { TemplatePopup } from '../../agent/library/TemplatePopup';
import { useAssetUpload } from '../../store/library/assetUpload';
import type { ImportedMedia } from '../../store/media/mediaImport';
import { resolveMediaUrl } from '../../store/media/mediaRefs';
import { mediaImportTextKey, runGuardedAction, type RunGuarded } from '../../shell/useToast';
import { RuntimeLogsHost } from './RuntimeLogsHost';
import { ToolbarRail } from './ToolbarRail';
import { TopBar } from './TopBar';
import { useChromeState } from './useChromeState';
import { canvasScreenCenter, useInterfaceSettingsPanel, type InterfaceSettingsState } from './useInterfaceSettings';
import { useLibraryHost, type HistoryItemLike, type LibraryWorkspace } from './useLibraryHost';
import { appVersion } from './version';
import { useProductMenuSaveFolder } from './productMenuActions';
import { createProjectFromList, deleteProjectFromList, switchProjectFromList } from './projectSwitch';
import type { ProjectStoreValue } from '../../store/ProjectStore';
import type { useRuntimePreviewRegistry } from '../../store/media/runtimePreviews';
import { ModelSettingsPanel } from '../../generation/models/ModelSettingsPanel';
import type { CanvasNodeRecord, GraphInsertion, HistoryItem } from '../graph/records';
import type { useCanvasDrops } from '../insert/useCanvasDrops';
import type { useProjectActions } from '../projectActions/useProjectActions';
import { useRecord } from '../workspace/store/records';
import type { WorkspaceStore } from '../workspace/store/WorkspaceStore';
import { describeSaveStatus, untitledProjectNames, type Sizers, type WorkspaceServices } from '../workspace/shared';
import type { GraphCommitsApi } from '../workspace/useGraphCommits';
import type { PersistenceApi } from '../workspace/usePersistence';
import type { ViewStateApi } from '../workspace/useViewState';
import type { WorkspaceModels } from '../workspace/useWorkspaceModels';

const isDesktopBuild = detectDesktop();

/** What the project sidebar takes from the workspace as it is. */
type ProjectListBindings = Pick<ProjectSidebarProps, 'projects' | 'isUntitledProjectName' | 'renameProject' | 'onSelectProject' | 'onDeleteProject' | 'onCreateProject'>;

export interface WorkspaceChromeBindings extends Omit<LibraryWorkspace, 'openTemplatePopup' | 'untitledText' | 'defaultNodeWidth'>, ProjectListBindings {
  interfaceSettings: InterfaceSettingsState;
  canvasStageRef: RefObject<HTMLElement | null>;
  isImmersiveMode: boolean;
  setIsImmersiveMode: (update: (v: boolean) => boolean) => void;
  isReviewStageOpen?: boolean;
  projectName: string;
  saveStatusRingClass?: string;
  saveStatusLabel?: string;
  saveError?: string | null;
  currentProjectLockEnabled?: boolean;
  openProjectLockModal?: () => void;
  storagePathLabel?: string;
  exportPathLabel?: string;
  onReselectSavePath?: () => void;
  onOpenSaveFolder?: () => void;
  onExportProject?: () => void;
  onImportProject?: () => void;
  onExportPortableProjectFolder?: () => void;
  onImportPortableProjectFolder?: () => void;
  onReselectExportPath?: () => void;
  onOpenExportFolder?: () => void;
  saveMode?: SaveMode;
  onCanvasUploadClick?: () => void;
  /** The guarded insert of an asset at the view's centre, under the caller's log label. */
  insertAssetAtViewportCenter?: (asset: LibraryAsset, label?: 'asset insert' | 'asset detail insert') => unknown;
  registerRuntimeMediaPreview?: (projectId: string, media: ImportedMedia) => void;
  runGuarded?: RunGuarded;
  /** The library pointer drag of the workspace's drop wiring. */
  libraryDrag?: {
    startPointerDrag: (asset: LibraryAsset, event: ReactMouseEvent) => void;
    draggingAssetId: string | null;
    dragPreview: DragPreview | null;
  };
  /** The preview registered in this run for a project's media reference. */
  getRuntimeMediaPreviewUrl?: (projectId: string, reference: string) => string | null;
  applyHistoryItemToCanvas?: (item: HistoryItemLike) => unknown;
  revealHistoryItem?: (item: HistoryItemLike) => unknown;
  settingsDrawer?: Pick<SettingsDrawerProps, 'models' | 'setModels' | 'projectModelPreferences' | 'setProjectModelPreferences' | 'globalApiEndpoint' | 'globalApiKey' | 'ModelSettingsPanel'>;
  /** Extra blocking dialogs of the workspace (log viewer, lock dialogs). */
  hasOtherBlockingModal?: boolean;
  /** The add-node panel's open state when the workspace keeps it. */
  nodePanelState?: [boolean, (open: boolean) => void];
  /** The project lock flow; its lock and unlock dialogs are hosted here. */
  lockFlow?: ReturnType<typeof useProjectLockFlow>;
  /** The preset manager backdrop: library-drag click guard and the page drop handlers. */
  presetBackdrop?: {
    shouldIgnoreClick: () => boolean;
    onDragOver: DragEventHandler;
    onDrop: DragEventHandler;
  };
}

const noop = () => undefined;
const nothing = () => null;

function portal(node: ReactNode): ReactNode {
  return typeof document === 'undefined' ? node : createPortal(node, document.body);
}

export function useChromeHost(b: WorkspaceChromeBindings) {
  const { t } = useI18n();
  const { settings, sizes, isLight, canvasTheme, setSetting } = b.interfaceSettings;
  const [isShortcutModalOpen, setIsShortcutModalOpen] = useState(false);
  const [isChangelogOpen, setIsChangelogOpen] = useState(false);
  const [runtimeLogsModal, setRuntimeLogsModal] = useState({ isOpen: false });
  const avatarInputRef = useRef<HTMLInputElement>(null);
  const roleImageInputRef = useRef<HTMLInputElement>(null);
  const libraryUploadRef = useRef<HTMLInputElement>(null);
  const profile = useAppProfile({ showToast: b.showToast });
  useProfileContactSync({ hasAccountToken, fetchCurrentUser, setAppProfile: profile.setAppProfile });
  const presets = usePromptPresets(t);

  // The chrome state needs the library's blocking flag, the library needs the chrome's
  // template popup: the opener is read through a ref.
  const openTemplatePopupRef = useRef<() => void>(noop);
  const library = useLibraryHost({
    ...b,
    untitledText: String(t('untitledProject')),
    getMediaImportMessage: (error) => String(t(mediaImportTextKey(error))),
    defaultNodeWidth: sizes.sizeConfig.nodeWidth,
    openTemplatePopup: () => openTemplatePopupRef.current(),
  });
  const chrome = useChromeState({
    hasBlockingModal:
      library.hasBlockingModal ||
      !!b.hasOtherBlockingModal ||
      runtimeLogsModal.isOpen ||
      !!b.lockFlow?.showProjectLockModal ||
      !!b.lockFlow?.showProjectUnlockModal,
    nodePanelState: b.nodePanelState,
  });
  // After a save the template popup is the one popup open: a group frame's save button
  // keeps its press from the canvas, so a popup open before it is still open here.
  openTemplatePopupRef.current = () => {
    chrome.closeFloatingPopups();
    chrome.openRailPopup('template');
  };

  const panel = useInterfaceSettingsPanel(() => canvasScreenCenter(b.canvasStageRef.current));
  const startRightColumnResize = useRightColumnResize(settings.right_sidebar_width, (w) => setSetting('right_sidebar_width', w));

  useAccountBarVariables({
    isReviewStageOpen: !!b.isReviewStageOpen,
    isAgentPanelOpen: chrome.isAgentPanelOpen,
    isImmersiveMode: b.isImmersiveMode,
    columnWidth: settings.right_sidebar_width,
  });

  // Ctrl/Cmd+J toggles the agent column.
  const setAgentOpen = chrome.setIsAgentPanelOpen;
  const toggleAgentPanel = useCallback(() => setAgentOpen((v: boolean) => !v), [setAgentOpen]);

  // The buttons' places are read only while a popup needs them: a read of layout in every
  // workspace render (a drag's, a zoom's) would force the page's style and layout each time.
  let bottomLimitOnce: ReturnType<typeof popupBottomLimit> | undefined;
  const bottomLimit = () => (bottomLimitOnce ??= popupBottomLimit(anchorOfElement(chrome.buttonRefs.menu.current, chrome.anchors.menu), settings));
  const styleOf = (kind: 'library' | 'history' | 'template' | 'menu'): PopupStyles =>
    railPopupStyles(kind, anchorOfElement(chrome.buttonRefs[kind].current, chrome.anchors[kind]), settings, bottomLimit(), {
      saveStatusExpanded: chrome.isSaveStatusExpanded,
    });
  // As many rows as the menu has kinds.
  const addNodeMenu = addNodeMenuHeight(addNodeMenuItems.length, settings.add_node_panel_scale);
  const addNodeStyles = chrome.showNodePanel
    ? addNodePanelStyles(anchorOfElement(chrome.buttonRefs.addNode.current, chrome.anchors.addNode), settings, addNodeMenu, bottomLimit())
    : null;

  const immersive = b.isImmersiveMode;
  // The app supplies the menu's view; the workspace hands it the props.
  const ProductMenu = productMenuView();
  const closeMenuThen = (action: () => void) => () => {
    chrome.setIsMivoMenuOpen(false);
    action();
  };
  /** The exit dialog's folder choice: the menu opens at its button with the save section expanded. */
  const openProductMenuForSavePath = () => {
    chrome.setIsSettingsOpen(false);
    chrome.setShowNodePanel(false);
    chrome.setIsLibraryPopupOpen(false);
    chrome.setIsTemplatePopupOpen(false);
    chrome.setIsHistoryDrawerOpen(false);
    chrome.setIsSaveStatusExpanded(true);
    chrome.openRailPopup('menu');
  };
  const insertAsset = (asset: LibraryAsset) => {
    void b.insertAssetAtViewportCenter?.(asset, 'asset insert');
  };
  const uploadToAssetLibrary = useAssetUpload({
    currentProjectId: b.currentProjectId,
    saveMode: b.saveMode ?? 'local',
    setAssets: library.setAssets,
    uploadFiles: library.uploadFiles,
    registerRuntimeMediaPreview: b.registerRuntimeMediaPreview ?? noop,
    runGuarded: b.runGuarded ?? ((label, action, options) => runGuardedAction(label, action, options ?? {}, b.showToast)),
    showToast: b.showToast,
    getMediaImportMessage: b.getMediaImportMessage ?? ((error) => String(t(mediaImportTextKey(error)))),
  });
  const openUploadPicker = () => libraryUploadRef.current?.click();
  const mediaLookups = {
    currentProjectId: b.currentProjectId,
    getRuntimeMediaPreviewUrl: b.getRuntimeMediaPreviewUrl ?? nothing,
    resolveNodeContent: resolveMediaUrl,
  };
  // What the asset popup and the asset browser share, and the two history views.
  const assetViewProps = {
    isLight,
    assetBrowserSearch: library.assetBrowserSearch,
    setAssetBrowserSearch: library.setAssetBrowserSearch,
    assetCategories: library.assetCategories,
    assetCategory: library.assetCategory,
    setAssetCategory: library.setAssetCategory,
    filteredAssets: library.filteredAssets,
    assetVideoThumbnails: library.assetVideoThumbnails,
    startLibraryPointerDrag: b.libraryDrag?.startPointerDrag,
    onUploadClick: openUploadPicker,
    ...mediaLookups,
  };
  const historyViewProps = {
    isLight,
    historyBrowserType: library.historyBrowserType,
    setHistoryBrowserType: library.setHistoryBrowserType,
    groupedHistoryItems: library.groupedHistoryItems,
    applyHistoryItemToCanvas: b.applyHistoryItemToCanvas ?? noop,
    revealHistoryItem: b.revealHistoryItem ?? noop,
    ...mediaLookups,
  };

  const mainColumn = (
    <>
      <TopBar
        isImmersiveMode={immersive}
        canvasTheme={canvasTheme}
        logoSize={settings.logo_size}
        headerZoom={sizes.headerZoom}
        headerLeftPadding={sizes.headerLeftPadding}
        projectDisplayName={b.isUntitledProjectName(b.projectName) ? String(t('untitledProject')) : b.projectName}
        onRenameProject={(name) => b.renameProject(b.currentProjectId, name)}
        onToggleProjects={chrome.toggleProjects}
        onToggleSettings={chrome.toggleSettings}
        onToggleImmersive={() => b.setIsImmersiveMode((v) => !v)}
      />
      {immersive ? null : (
            <ToolbarRail
              toolbarRailRef={chrome.toolbarRailRef}
              addNodeButtonRef={chrome.buttonRefs.addNode}
              libraryButtonRef={chrome.buttonRefs.library}
              templateButtonRef={chrome.buttonRefs.template}
              historyButtonRef={chrome.buttonRefs.history}
              mivoMenuButtonRef={chrome.buttonRefs.menu}
              isLight={isLight}
              zoom={sizes.railZoom}
              toolbarBtnSize={settings.toolbar_btn_size}
              showNodePanel={chrome.showNodePanel}
              isLibraryPopupOpen={chrome.isLibraryPopupOpen}
              isTemplatePopupOpen={chrome.isTemplatePopupOpen}
              isHistoryDrawerOpen={chrome.isHistoryDrawerOpen}
              isMivoMenuOpen={chrome.isMivoMenuOpen}
              saveStatusRingClass={b.saveStatusRingClass ?? 'ring-transparent'}
              saveStatusLabel={b.saveStatusLabel ?? ''}
              saveError={b.saveError}
              avatarDataUrl={profile.appProfile.avatarDataUrl}
              displayName={profile.appProfile.displayName}
              labels={{ addNode: String(t('addNode')), uploadToCanvas: '上传到画布', assetLibrary: String(t('assetLibrary')), template: '模板', history: String(t('history')) }}
              showCanvasUpload
              onAddNodeClick={() => chrome.toggleRailPopup('addNode')}
              onCanvasUploadClick={b.onCanvasUploadClick}
              onLibraryClick={() => chrome.toggleRailPopup('library')}
              onTemplateClick={() => chrome.toggleRailPopup('template')}
              onHistoryClick={() => chrome.toggleRailPopup('history')}
              onMivoClick={() => chrome.toggleRailPopup('menu')}
            />
      )}
      {chrome.showProjectSidebar && !immersive ? (
        <ProjectSidebar
          isLight={isLight}
          width={settings.left_sidebar_width}
          projects={b.projects}
          currentProjectId={b.currentProjectId}
          isUntitledProjectName={b.isUntitledProjectName}
          renameProject={b.renameProject}
          onSelectProject={b.onSelectProject}
          onDeleteProject={b.onDeleteProject}
          onCreateProject={b.onCreateProject}
          onClose={() => chrome.setShowProjectSidebar(false)}
        />
      ) : null}
      {chrome.isSettingsOpen && !immersive ? (
        <SettingsDrawer
          isLight={isLight}
          width={settings.settings_sidebar_width}
          models={b.settingsDrawer?.models ?? []}
          setModels={b.settingsDrawer?.setModels ?? noop}
          projectModelPreferences={b.settingsDrawer?.projectModelPreferences ?? null}
          setProjectModelPreferences={b.settingsDrawer?.setProjectModelPreferences ?? noop}
          globalApiEndpoint={b.settingsDrawer?.globalApiEndpoint ?? ''}
          globalApiKey={b.settingsDrawer?.globalApiKey ?? ''}
          ModelSettingsPanel={b.settingsDrawer?.ModelSettingsPanel}
          showToast={b.showToast}
          onClose={() => chrome.setIsSettingsOpen(false)}
        />
      ) : null}
      {library.browserModal.view && !immersive ? (
        <BrowserModalShell isLight={isLight} onClose={library.closeBrowserModal}>
          {library.browserModal.view === 'roles' ? (
            <RoleLibraryBrowser
              isLight={isLight}
              roleCategories={library.roleCategories}
              roleLibraryCategory={library.roleLibraryCategory}
              setRoleLibraryCategory={library.setRoleLibraryCategory}
              roleLibrarySearch={library.roleLibrarySearch}
              setRoleLibrarySearch={library.setRoleLibrarySearch}
              filteredRoleItems={library.filteredRoleItems}
              setActiveRoleItem={library.setActiveRoleItem}
              onClose={library.closeBrowserModal}
            />
          ) : library.browserModal.view === 'assets' ? (
            <AssetBrowser
              {...assetViewProps}
              onSelectAsset={library.setSelectedLibraryAssetId}
              onOpenAssetDetail={(assetId) => library.setAssetDetail({ assetId })}
              onInsertAsset={insertAsset}
              onClose={library.closeBrowserModal}
            />
          ) : library.browserModal.view === 'templates' ? (
            <TemplateBrowser
              isLight={isLight}
              templateBrowserSection={library.templateBrowserSection}
              setTemplateBrowserSection={library.setTemplateBrowserSection}
              templateSearch={library.templateSearch}
              setTemplateSearch={library.setTemplateSearch}
              selectedTemplateCandidates={library.selectedTemplateCandidates}
              onCreateTemplate={library.onCreateTemplate}
              templatesToShow={library.templateBrowserSection === 'recent' ? library.recentTemplates : library.searchedTemplates}
              applyTemplateToCanvas={(tpl) => void library.applyTemplateToCanvas(tpl)}
              currentProjectId={b.currentProjectId}
              getRuntimeMediaPreviewUrl={b.getRuntimeMediaPreviewUrl}
              resolveNodeContent={resolveMediaUrl}
              onClose={library.closeBrowserModal}
            />
          ) : (
            <HistoryBrowser
              {...historyViewProps}
              textCount={library.textCount}
              imageCount={library.imageCount}
              videoCount={library.videoCount}
              audioCount={library.audioCount}
              onClose={library.closeBrowserModal}
            />
          )}
        </BrowserModalShell>
      ) : null}
      {library.activeRoleItem && !immersive ? (
        <RoleDetailDialog
          isLight={isLight}
          role={library.activeRoleItem}
          imageInputRef={roleImageInputRef}
          updatePrompt={(id, text) => library.updateRoleOverride(id, { prompt: text })}
          handleImageUpload={(file) => void library.uploadRoleImage(file)}
          onApplyToCanvas={(role) => void library.applyRoleItemToCanvas(role)}
          onClose={() => library.setActiveRoleItem(null)}
        />
      ) : null}
      {library.assetDetailItem && !immersive ? (
        <AssetDetailDialog
          key={library.assetDetailItem.id}
          isLight={isLight}
          asset={library.assetDetailItem}
          assetVideoThumbnail={library.assetVideoThumbnails[library.assetDetailItem.id]}
          {...mediaLookups}
          updateAssetMetadata={library.updateAssetMetadata}
          onApplyToCanvas={(asset) => {
            void b.insertAssetAtViewportCenter?.(asset, 'asset detail insert');
            library.setAssetDetail(null);
          }}
          onClose={() => library.setAssetDetail(null)}
          showToast={b.showToast}
        />
      ) : null}
      {library.templateSaveDraft ? (
        <SaveTemplateDialog
          isLight={isLight}
          draft={library.templateSaveDraft}
          setDraft={library.setTemplateSaveDraft}
          onClose={() => library.setTemplateSaveDraft(null)}
          onSave={library.saveSelectionAsTemplate}
        />
      ) : null}
      {b.lockFlow?.showProjectLockModal ? (
        <ProjectLockDialog
          isLight={isLight}
          passwordDraft={b.lockFlow.lockPasswordDraft}
          setPasswordDraft={b.lockFlow.setLockPasswordDraft}
          isLocked={b.lockFlow.currentProjectLockEnabled}
          onClose={b.lockFlow.closeProjectLockModal}
          onRemovePassword={b.lockFlow.removeCurrentProjectPassword}
          onSavePassword={() => void b.lockFlow?.saveCurrentProjectPassword()}
        />
      ) : null}
      {b.lockFlow?.showProjectUnlockModal && b.lockFlow.projectUnlockState ? (
        <ProjectUnlockDialog
          isLight={isLight}
          projectName={b.lockFlow.projectUnlockState.projectName}
          untitledLabel={String(t('untitledProject'))}
          passwordDraft={b.lockFlow.unlockPasswordDraft}
          setPasswordDraft={b.lockFlow.setUnlockPasswordDraft}
          mode={b.lockFlow.projectUnlockState.mode}
          onCancel={b.lockFlow.cancelProjectUnlock}
          onUnlock={() => void b.lockFlow?.unlockProject()}
        />
      ) : null}
      <RuntimeLogsHost
        isLight={isLight}
        isOpen={runtimeLogsModal.isOpen && !immersive}
        onClose={() => setRuntimeLogsModal({ isOpen: false })}
        currentProjectId={b.currentProjectId}
        saveError={b.saveError ?? null}
        saveMode={b.saveMode ?? 'local'}
        showToast={b.showToast}
      />
      <input
        ref={libraryUploadRef}
        type="file"
        multiple
        accept=".txt,.md,.doc,.docx,image/*,video/*,audio/*"
        className="hidden"
        data-testid="library-upload-input"
        onChange={(e) => {
          const files = Array.from(e.currentTarget.files ?? []);
          e.currentTarget.value = '';
          void uploadToAssetLibrary(files);
        }}
      />
    </>
  );

  // The right column's panels (the agent column) mount through the workspace's panel slots.
  // The workspace adds its models.
  const panelHost: Omit<WorkspacePanelHost, 'models'> = {
    isLight,
    columnWidth: settings.right_sidebar_width,
    onColumnResizeStart: startRightColumnResize,
    closeColumn: () => chrome.setIsAgentPanelOpen(false),
  };
  const isRightColumnOpen = chrome.isAgentPanelOpen && !immersive;

  const agentLauncher =
    !immersive && !chrome.isAgentPanelOpen ? (
      <AgentLauncherButton isLight={isLight} zoom={sizes.agentButtonZoom} title={String(t('openCloseAgent'))} onClick={() => chrome.setIsAgentPanelOpen(true)} />
    ) : null;

  // The avatar dialog shows in immersive mode too.
  const avatarDialog = profile.pendingAvatarDataUrl
    ? portal(
        <Suspense fallback={null}>
          <LazyAvatarAdjustModal
            source={profile.pendingAvatarDataUrl}
            isLight={isLight}
            onCancel={profile.cancelProfileAvatar}
            onConfirm={profile.commitProfileAvatar}
          />
        </Suspense>,
      )
    : null;

  const floating = (
    <>
      {avatarDialog}
      {immersive ? null : (
        <>
          {chrome.isPresetManagerOpen
            ? portal(
                // Nothing shows, backdrop included, while the dialog's code loads.
                <Suspense fallback={null}>
                  <div
                    data-testid="preset-manager-backdrop"
                    className="fixed inset-0 bg-black/35"
                    style={{ zIndex: 10020, backdropFilter: 'blur(1px)' }}
                    onClick={(e) => {
                      if (b.presetBackdrop?.shouldIgnoreClick()) {
                        e.preventDefault();
                        e.stopPropagation();
                        return;
                      }
                      chrome.setIsPresetManagerOpen(false);
                    }}
                    onDragOver={b.presetBackdrop?.onDragOver}
                    onDrop={b.presetBackdrop?.onDrop}
                  />
                  <LazyPresetManagerModal
                    {...presets}
                    isLight={isLight}
                    width={sizes.presetManagerWidth}
                    headerFontSize={panelTypography.leftSidebar.headerText}
                    onClose={() => chrome.setIsPresetManagerOpen(false)}
                    t={t}
                  />
                </Suspense>,
              )
            : null}
          {chrome.isLibraryPopupOpen
            ? portal(
                <AssetLibraryPopup
                  {...assetViewProps}
                  popupRef={chrome.popupRefs.library}
                  {...styleOf('library')}
                  scrollAreaStyle={scrollAreaStyle}
                  selectedLibraryAssetId={library.selectedLibraryAssetId}
                  setSelectedLibraryAssetId={library.setSelectedLibraryAssetId}
                  draggingLibraryAssetId={b.libraryDrag?.draggingAssetId ?? null}
                  insertAssetAtViewportCenter={insertAsset}
                  setAssetDetail={library.setAssetDetail}
                  deleteAsset={library.deleteAsset}
                  closeFloatingPopups={chrome.closeFloatingPopups}
                  setBrowserModal={library.setBrowserModal}
                  onClose={() => chrome.setIsLibraryPopupOpen(false)}
                />,
              )
            : null}
          {chrome.isHistoryDrawerOpen
            ? portal(
                <HistoryPopup
                  {...historyViewProps}
                  popupRef={chrome.popupRefs.history}
                  {...styleOf('history')}
                  scrollAreaStyle={scrollAreaStyle}
                  onOpenBrowser={() => library.setBrowserModal({ view: 'history' })}
                  onClose={() => chrome.setIsHistoryDrawerOpen(false)}
                />,
              )
            : null}
          {chrome.isTemplatePopupOpen ? (
            <TemplatePopup
              popupRef={chrome.popupRefs.template}
              isLight={isLight}
              {...styleOf('template')}
              scrollAreaStyle={scrollAreaStyle}
              templateSearch={library.templateSearch}
              setTemplateSearch={library.setTemplateSearch}
              selectedTemplateCandidates={library.selectedTemplateCandidates}
              setTemplateSaveDraft={library.setTemplateSaveDraft}
              recentTemplates={library.recentTemplates}
              applyTemplateToCanvas={(tpl) => void library.applyTemplateToCanvas(tpl)}
              currentProjectId={b.currentProjectId}
              getRuntimeMediaPreviewUrl={b.getRuntimeMediaPreviewUrl}
              setBrowserModal={library.setBrowserModal}
              onClose={() => chrome.setIsTemplatePopupOpen(false)}
            />
          ) : null}
          {chrome.isMivoMenuOpen && ProductMenu ? (
            <ProductMenu
              popupRef={chrome.popupRefs.menu}
              avatarInputRef={avatarInputRef}
              isLight={isLight}
              {...styleOf('menu')}
              scrollAreaStyle={scrollAreaStyle}
              appProfile={profile.appProfile}
              setAppProfile={profile.setAppProfile}
              handleProfileAvatarUpload={(file) => void profile.handleProfileAvatarUpload(file)}
              isSaveStatusExpanded={chrome.isSaveStatusExpanded}
              setIsSaveStatusExpanded={chrome.setIsSaveStatusExpanded}
              storagePathLabel={b.storagePathLabel ?? '应用本地持久化存储'}
              exportPathLabel={b.exportPathLabel ?? '默认导出位置'}
              currentProjectLockEnabled={!!(b.lockFlow?.currentProjectLockEnabled ?? b.currentProjectLockEnabled)}
              supportsPortableProjectFolder={isDesktopBuild}
              onReselectSavePath={b.onReselectSavePath ?? noop}
              onOpenSaveFolder={b.onOpenSaveFolder ?? noop}
              onReselectExportPath={b.onReselectExportPath ?? noop}
              onOpenExportFolder={b.onOpenExportFolder ?? noop}
              onExportProject={b.onExportProject ?? noop}
              onImportProject={b.onImportProject ?? noop}
              onExportPortableProjectFolder={b.onExportPortableProjectFolder ?? noop}
              onImportPortableProjectFolder={b.onImportPortableProjectFolder ?? noop}
              onOpenProjectLock={() => {
                (b.lockFlow?.openProjectLockModal ?? b.openProjectLockModal)?.();
                chrome.setIsMivoMenuOpen(false);
              }}
              onOpenAccount={closeMenuThen(() => window.dispatchEvent(new Event('mivo:open-account-panel')))}
              onOpenSettings={closeMenuThen(panel.openInterfaceSettings)}
              onOpenShortcuts={closeMenuThen(() => setIsShortcutModalOpen(true))}
              onOpenLogs={closeMenuThen(() => setRuntimeLogsModal({ isOpen: true }))}
              onAbout={closeMenuThen(() => setIsChangelogOpen(true))}
              onLogout={closeMenuThen(() => window.dispatchEvent(new Event('mivo:logout-account')))}
            />
          ) : null}
          <LibraryDragPreview preview={b.libraryDrag?.dragPreview ?? null} isLight={isLight} />
          {panel.isInterfaceSettingsOpen
            ? portal(
                <InterfaceSettingsPanel
                  isLight={isLight}
                  position={panel.interfaceSettingsPosition ?? canvasScreenCenter(b.canvasStageRef.current)}
                  settings={settings}
                  setSetting={setSetting}
                  onClose={() => panel.setIsInterfaceSettingsOpen(false)}
                  onReset={b.interfaceSettings.resetInterfaceSettings}
                  onDragStart={panel.startInterfaceSettingsDrag}
                />,
              )
            : null}
          {isShortcutModalOpen ? (
            <Suspense fallback={null}>
              <LazyShortcutModal
                isOpen
                onClose={() => setIsShortcutModalOpen(false)}
                canvasTheme={canvasTheme}
                modalWidth={sizes.modalWidth}
                isDesktop={isDesktopBuild}
              />
            </Suspense>
          ) : null}
          {isChangelogOpen ? (
            <Suspense fallback={null}>
              <LazyChangelogModal
                isOpen
                onClose={() => setIsChangelogOpen(false)}
                canvasTheme={canvasTheme}
                modalWidth={sizes.modalWidth}
                appVersion={appVersion}
              />
            </Suspense>
          ) : null}
        </>
      )}
    </>
  );

  return {
    chrome,
    library,
    profile,
    presets,
    panel,
    addNodeStyles,
    addNodeMenuHeight: addNodeMenu,
    toggleAgentPanel,
    isShortcutModalOpen,
    setIsShortcutModalOpen,
    isChangelogOpen,
    setIsChangelogOpen,
    runtimeLogsModal,
    setRuntimeLogsModal,
    openProductMenuForSavePath,
    mainColumn,
    panelHost,
    isRightColumnOpen,
    agentLauncher,
    floating,
  };
}

export type WorkspaceChrome = ReturnType<typeof useChromeHost>;

/** What the chrome takes from the workspace: the store and the managers it calls. */
export interface WorkspaceChromeInputs {
  workspace: WorkspaceStore;
  services: WorkspaceServices & { getMediaImportMessage: (error: unknown) => string };
  project: ProjectStoreValue;
  view: Pick<ViewStateApi, 'canvasRef' | 'getViewportCenterWorld'>;
  sizers: Sizers;
  interfaceSettings: InterfaceSettingsState;
  immersive: [boolean, Dispatch<SetStateAction<boolean>>];
  models: WorkspaceModels;
  persistence: Pick<PersistenceApi, 'savePending' | 'persistCurrentProject'>;
  /** The guarded graph insert and the media adoption of placed templates. */
  graph: {
    commitGraphInsertSafely: GraphCommitsApi['commitGraphInsertSafely'];
    adoptMedia: NonNullable<LibraryWorkspace['adoptMedia']>;
  };
  drops: ReturnType<typeof useCanvasDrops>;
  runtimePreviews: ReturnType<typeof useRuntimePreviewRegistry>;
  /** The project file actions, the lock flow and the switch of the project list. */
  projects: {
    actions: ReturnType<typeof useProjectActions>;
    lockFlow: ReturnType<typeof useProjectLockFlow>;
    hasLock: (projectId: string) => boolean;
    switchToProject: (projectId: string) => Promise<void>;
  };
  isReviewStageOpen: boolean;
}

/** A history entry of the library views with the fields a stored entry always has. */
const storedHistoryItem = (item: HistoryItemLike): HistoryItem =>
  isHistoryItem(item) ? item : { ...item, content: item.content ?? '', nodeName: item.nodeName ?? '' };
function isHistoryItem(item: HistoryItemLike): item is HistoryItem {
  return item.content !== undefined && item.nodeName !== undefined;
}

export function useWorkspaceChrome(inputs: WorkspaceChromeInputs) {
  const { workspace, services, project, view, sizers, interfaceSettings, models, persistence, graph, drops, runtimePreviews, projects } = inputs;
  const { t, showToast, runGuarded, getMediaImportMessage, storeRef } = services;
  const { currentProjectId, saveMode, saveStatus } = project;
  const [isImmersiveMode, setIsImmersiveMode] = inputs.immersive;
  const { nodes, edges, historyItems } = useRecord(workspace.graph.record);
  const { selectedIds, frameNodeIds } = useRecord(workspace.selection.record);
  const { showNodePanel } = useRecord(workspace.interaction.record);
  const { setHistoryItems } = workspace.graph;
  const { persistCurrentProject } = persistence;
  const { actions, lockFlow } = projects;

  const menuSaveFolder = useProductMenuSaveFolder({
    currentProjectId,
    saveMode,
    saveStatus,
    saveError: project.saveError,
    persistCurrentProject,
    runGuarded,
    showToast,
    t,
  });
  // A change not yet written is not saved; a failed save shows as failed until one succeeds.
  const saveStatusInfo = describeSaveStatus(saveStatus !== 'failed' && persistence.savePending ? 'saving' : saveStatus, saveMode);

  return useChromeHost({
    interfaceSettings,
    canvasStageRef: view.canvasRef,
    isImmersiveMode,
    setIsImmersiveMode,
    currentProjectId,
    nodes,
    edges,
    selectedIds,
    frameNodeIds,
    isReviewStageOpen: inputs.isReviewStageOpen,
    historyItems,
    setHistoryItems: (update) => setHistoryItems((prev) => update([...prev]).map(storedHistoryItem)),
    // The library's inserts are template and role nodes: records of the graph that were stored.
    commitGraphInsertSafely: async (label, build, options) => !!(await graph.commitGraphInsertSafely(label, build as () => Promise<GraphInsertion>, options)),
    adoptMedia: graph.adoptMedia,
    getViewportCenterWorld: view.getViewportCenterWorld,
    getNodeHeight: (n) => sizers.getNodeHeight(n as CanvasNodeRecord),
    showToast,
    projects: project.projects,
    projectName: project.projectName,
    isUntitledProjectName: (name) => !name.trim() || untitledProjectNames.has(name),
    renameProject: (id, name) => project.renameProject(id, name),
    onSelectProject: (projectId) =>
      void switchProjectFromList(projectId, {
        currentProjectId,
        projectNameOf: (id) => project.projects.find((p) => p.id === id)?.name ?? '',
        saveBeforeSwitchProject: () => persistCurrentProject(t('saveBeforeSwitchFailed')),
        hasLock: projects.hasLock,
        isUnlocked: (id) => lockFlow.unlockedProjectIds.includes(id),
        requestSwitchLockedProject: lockFlow.requestSwitchLockedProject,
        switchToProjectAndResetViewport: projects.switchToProject,
      }),
    lockFlow,
    onDeleteProject: (id) =>
      void deleteProjectFromList(id, {
        currentProjectId,
        projectCount: project.projects.length,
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
    saveError: project.saveError,
    nodePanelState: [showNodePanel, workspace.interaction.setShowNodePanel],
    onCanvasUploadClick: drops.onCanvasUploadClick,
    insertAssetAtViewportCenter: (asset, label) => drops.runAssetInsert(asset, label),
    getRuntimeMediaPreviewUrl: runtimePreviews.getRuntimeMediaPreviewUrl,
    registerRuntimeMediaPreview: runtimePreviews.registerRuntimeMediaPreview,
    runGuarded,
    getMediaImportMessage,
    libraryDrag: drops.libraryDrag,
    applyHistoryItemToCanvas: (item) => void drops.applyHistoryItemToCanvas(storedHistoryItem(item)),
    revealHistoryItem: (item) => void drops.revealHistoryItem(storedHistoryItem(item)),
    saveMode,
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
  });
}
