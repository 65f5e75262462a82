// The chrome in the main column: the top bar, the rail, the project sidebar and the
// settings drawer, the library dialogs, the lock dialogs and the log viewer.
import { AgentLauncherButton } from '../../agent/panel/AgentLauncherButton';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { SettingsDrawer } from '../../shell/settings/SettingsDrawer';
import { ProjectLockDialog, ProjectUnlockDialog } from '../../store/projectLocks';
import { noop, type ChromePartProps } from './chromeViews';
import { LibraryDialogs, LibraryUploadInput } from './LibraryDialogs';
import { ProjectSidebar } from './ProjectSidebar';
import { RuntimeLogsHost } from './RuntimeLogsHost';
import { ToolbarRail } from './ToolbarRail';
import { TopBar } from './TopBar';

export function ChromeMainColumn({ host, views }: ChromePartProps) {
  const { t } = useI18n();
  const { chrome, profile, inputs } = host;
  const { settings, sizes, isLight, canvasTheme } = inputs.interfaceSettings;
  const immersive = inputs.isImmersiveMode;
  return (
    <>
      <TopBar
        isImmersiveMode={immersive}
        canvasTheme={canvasTheme}
        logoSize={settings.logo_size}
        headerZoom={sizes.headerZoom}
        headerLeftPadding={sizes.headerLeftPadding}
        projectDisplayName={views.isUntitledProjectName(views.projectName) ? String(t('untitledProject')) : views.projectName}
        onRenameProject={(name) => views.renameProject(inputs.currentProjectId, name)}
        onToggleProjects={chrome.toggleProjects}
        onToggleSettings={chrome.toggleSettings}
        onToggleImmersive={() => views.setIsImmersiveMode((v) => !v)}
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
          layout={sizes}
          toolbarBtnSize={settings.toolbar_btn_size}
          showNodePanel={chrome.showNodePanel}
          isLibraryPopupOpen={chrome.isLibraryPopupOpen}
          isTemplatePopupOpen={chrome.isTemplatePopupOpen}
          isHistoryDrawerOpen={chrome.isHistoryDrawerOpen}
          isMivoMenuOpen={chrome.isMivoMenuOpen}
          saveStatusRingClass={views.saveStatusRingClass ?? 'ring-transparent'}
          saveStatusLabel={views.saveStatusLabel ?? ''}
          saveError={views.saveError}
          avatarDataUrl={profile.appProfile.avatarDataUrl}
          displayName={profile.appProfile.displayName}
          labels={{ addNode: String(t('addNode')), uploadToCanvas: '上传到画布', assetLibrary: String(t('assetLibrary')), template: '模板', history: String(t('history')) }}
          showCanvasUpload
          onAddNodeClick={() => chrome.toggleRailPopup('addNode')}
          onCanvasUploadClick={views.onCanvasUploadClick}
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
          projects={views.projects}
          currentProjectId={inputs.currentProjectId}
          isUntitledProjectName={views.isUntitledProjectName}
          renameProject={views.renameProject}
          onSelectProject={views.onSelectProject}
          onDeleteProject={views.onDeleteProject}
          onCreateProject={views.onCreateProject}
          onClose={() => chrome.setShowProjectSidebar(false)}
        />
      ) : null}
      {chrome.isSettingsOpen && !immersive ? (
        <SettingsDrawer
          isLight={isLight}
          width={settings.settings_sidebar_width}
          models={views.settingsDrawer?.models ?? []}
          setModels={views.settingsDrawer?.setModels ?? noop}
          projectModelPreferences={views.settingsDrawer?.projectModelPreferences ?? null}
          setProjectModelPreferences={views.settingsDrawer?.setProjectModelPreferences ?? noop}
          globalApiEndpoint={views.settingsDrawer?.globalApiEndpoint ?? ''}
          globalApiKey={views.settingsDrawer?.globalApiKey ?? ''}
          ModelSettingsPanel={views.settingsDrawer?.ModelSettingsPanel}
          showToast={inputs.showToast}
          onClose={() => chrome.setIsSettingsOpen(false)}
        />
      ) : null}
      <LibraryDialogs host={host} views={views} />
      <ProjectDialogs host={host} views={views} />
      <LibraryUploadInput host={host} />
    </>
  );
}

/** The lock and unlock dialogs and the log viewer. */
function ProjectDialogs({ host, views }: ChromePartProps) {
  const { t } = useI18n();
  const { inputs, dialogs } = host;
  const { lockFlow, interfaceSettings } = inputs;
  const isLight = interfaceSettings.isLight;
  return (
    <>
      {lockFlow?.showProjectLockModal ? (
        <ProjectLockDialog
          isLight={isLight}
          passwordDraft={lockFlow.lockPasswordDraft}
          setPasswordDraft={lockFlow.setLockPasswordDraft}
          isLocked={lockFlow.currentProjectLockEnabled}
          onClose={lockFlow.closeProjectLockModal}
          onRemovePassword={lockFlow.removeCurrentProjectPassword}
          onSavePassword={() => void lockFlow.saveCurrentProjectPassword()}
        />
      ) : null}
      {lockFlow?.showProjectUnlockModal && lockFlow.projectUnlockState ? (
        <ProjectUnlockDialog
          isLight={isLight}
          projectName={lockFlow.projectUnlockState.projectName}
          untitledLabel={String(t('untitledProject'))}
          passwordDraft={lockFlow.unlockPasswordDraft}
          setPasswordDraft={lockFlow.setUnlockPasswordDraft}
          mode={lockFlow.projectUnlockState.mode}
          onCancel={lockFlow.cancelProjectUnlock}
          onUnlock={() => void lockFlow.unlockProject()}
        />
      ) : null}
      <RuntimeLogsHost
        isLight={isLight}
        isOpen={dialogs.runtimeLogsModal.isOpen && !inputs.isImmersiveMode}
        onClose={() => dialogs.setRuntimeLogsModal({ isOpen: false })}
        currentProjectId={inputs.currentProjectId}
        saveError={views.saveError ?? null}
        saveMode={inputs.saveMode ?? 'local'}
        showToast={inputs.showToast}
      />
    </>
  );
}

/** The button that opens the agent column while it is closed. */
export function AgentLauncher({ host }: Pick<ChromePartProps, 'host'>) {
  const { t } = useI18n();
  const { chrome, inputs } = host;
  if (inputs.isImmersiveMode || chrome.isAgentPanelOpen) return null;
  return (
    <AgentLauncherButton
      isLight={inputs.interfaceSettings.isLight}
      zoom={inputs.interfaceSettings.sizes.agentButtonZoom}
      title={String(t('openCloseAgent'))}
      onClick={() => chrome.setIsAgentPanelOpen(true)}
    />
  );
}
