// The rail's popups: the asset library, the history, the templates and the product menu,
// each placed beside its button.
import { useRef } from 'react';
import { AssetLibraryPopup } from '../../agent/library/AssetLibraryPopup';
import { HistoryPopup } from '../../agent/library/HistoryPopup';
import { TemplatePopup } from '../../agent/library/TemplatePopup';
import { productMenuView } from '../../core/productMenu';
import { isDesktopBuild, libraryViewProps, noop, portal, type ChromePartProps } from './chromeViews';
import { scrollAreaStyle } from './popupPlacement';

export function RailPopups(props: ChromePartProps) {
  const { host } = props;
  const { chrome, library, inputs } = host;
  const isLight = inputs.interfaceSettings.isLight;
  const shared = libraryViewProps(props);
  return (
    <>
      {chrome.isLibraryPopupOpen
        ? portal(
            <AssetLibraryPopup
              {...shared.assets}
              popupRef={chrome.popupRefs.library}
              {...host.popupStyles('library')}
              scrollAreaStyle={scrollAreaStyle}
              selectedLibraryAssetId={library.selectedLibraryAssetId}
              setSelectedLibraryAssetId={library.setSelectedLibraryAssetId}
              draggingLibraryAssetId={props.views.libraryDrag?.draggingAssetId ?? null}
              insertAssetAtViewportCenter={shared.insertAsset}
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
              {...shared.history}
              popupRef={chrome.popupRefs.history}
              {...host.popupStyles('history')}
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
          {...host.popupStyles('template')}
          scrollAreaStyle={scrollAreaStyle}
          templateSearch={library.templateSearch}
          setTemplateSearch={library.setTemplateSearch}
          selectedTemplateCandidates={library.selectedTemplateCandidates}
          setTemplateSaveDraft={library.setTemplateSaveDraft}
          recentTemplates={library.recentTemplates}
          applyTemplateToCanvas={(tpl) => void library.applyTemplateToCanvas(tpl)}
          currentProjectId={inputs.currentProjectId}
          getRuntimeMediaPreviewUrl={inputs.getRuntimeMediaPreviewUrl}
          setBrowserModal={library.setBrowserModal}
          onClose={() => chrome.setIsTemplatePopupOpen(false)}
        />
      ) : null}
      {chrome.isMivoMenuOpen ? <ProductMenuPopup {...props} /> : null}
    </>
  );
}

/** The product menu the app supplies, with the workspace's file and save-folder actions. */
function ProductMenuPopup({ host, views }: ChromePartProps) {
  const { chrome, profile, panel, dialogs, inputs } = host;
  const avatarInputRef = useRef<HTMLInputElement>(null);
  const ProductMenu = productMenuView();
  if (!ProductMenu) return null;
  const closeMenuThen = (action: () => void) => () => {
    chrome.setIsMivoMenuOpen(false);
    action();
  };
  return (
    <ProductMenu
      popupRef={chrome.popupRefs.menu}
      avatarInputRef={avatarInputRef}
      isLight={inputs.interfaceSettings.isLight}
      {...host.popupStyles('menu')}
      scrollAreaStyle={scrollAreaStyle}
      appProfile={profile.appProfile}
      setAppProfile={profile.setAppProfile}
      handleProfileAvatarUpload={(file) => void profile.handleProfileAvatarUpload(file)}
      isSaveStatusExpanded={chrome.isSaveStatusExpanded}
      setIsSaveStatusExpanded={chrome.setIsSaveStatusExpanded}
      storagePathLabel={views.storagePathLabel ?? '应用本地持久化存储'}
      exportPathLabel={views.exportPathLabel ?? '默认导出位置'}
      currentProjectLockEnabled={!!(inputs.lockFlow?.currentProjectLockEnabled ?? views.currentProjectLockEnabled)}
      supportsPortableProjectFolder={isDesktopBuild}
      onReselectSavePath={views.onReselectSavePath ?? noop}
      onOpenSaveFolder={views.onOpenSaveFolder ?? noop}
      onReselectExportPath={views.onReselectExportPath ?? noop}
      onOpenExportFolder={views.onOpenExportFolder ?? noop}
      onExportProject={views.onExportProject ?? noop}
      onImportProject={views.onImportProject ?? noop}
      onExportPortableProjectFolder={views.onExportPortableProjectFolder ?? noop}
      onImportPortableProjectFolder={views.onImportPortableProjectFolder ?? noop}
      onOpenProjectLock={() => {
        (inputs.lockFlow?.openProjectLockModal ?? views.openProjectLockModal)?.();
        chrome.setIsMivoMenuOpen(false);
      }}
      onOpenAccount={closeMenuThen(() => window.dispatchEvent(new Event('mivo:open-account-panel')))}
      onOpenSettings={closeMenuThen(panel.openInterfaceSettings)}
      onOpenShortcuts={closeMenuThen(() => dialogs.setIsShortcutModalOpen(true))}
      onOpenLogs={closeMenuThen(() => dialogs.setRuntimeLogsModal({ isOpen: true }))}
      onAbout={closeMenuThen(() => dialogs.setIsChangelogOpen(true))}
      onLogout={closeMenuThen(() => window.dispatchEvent(new Event('mivo:logout-account')))}
    />
  );
}
