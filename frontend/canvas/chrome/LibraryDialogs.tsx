// The library's dialogs in the main column: the browsers (roles, assets, templates,
// history), the role and asset details, the save-as-template dialog and the upload input.
import { useRef } from 'react';
import { AssetBrowser } from '../../agent/library/AssetBrowser';
import { AssetDetailDialog } from '../../agent/library/AssetDetailDialog';
import { BrowserModalShell } from '../../agent/library/BrowserModalShell';
import { HistoryBrowser } from '../../agent/library/HistoryBrowser';
import { RoleDetailDialog } from '../../agent/library/RoleDetailDialog';
import { RoleLibraryBrowser } from '../../agent/library/RoleLibraryBrowser';
import { TemplateBrowser } from '../../agent/library/TemplateBrowser';
import { SaveTemplateDialog } from '../../shell/SaveTemplateDialog';
import { resolveMediaUrl } from '../../store/media/mediaRefs';
import { libraryViewProps, type ChromePartProps } from './chromeViews';

export function LibraryDialogs(props: ChromePartProps) {
  const { host, views } = props;
  const { library, inputs } = host;
  const isLight = inputs.interfaceSettings.isLight;
  const immersive = inputs.isImmersiveMode;
  const roleImageInputRef = useRef<HTMLInputElement>(null);
  const shared = libraryViewProps(props);
  return (
    <>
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
              {...shared.assets}
              onSelectAsset={library.setSelectedLibraryAssetId}
              onOpenAssetDetail={(assetId) => library.setAssetDetail({ assetId })}
              onInsertAsset={shared.insertAsset}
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
              currentProjectId={inputs.currentProjectId}
              getRuntimeMediaPreviewUrl={inputs.getRuntimeMediaPreviewUrl}
              resolveNodeContent={resolveMediaUrl}
              onClose={library.closeBrowserModal}
            />
          ) : (
            <HistoryBrowser
              {...shared.history}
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
          {...shared.mediaLookups}
          updateAssetMetadata={library.updateAssetMetadata}
          onApplyToCanvas={(asset) => {
            void views.insertAssetAtViewportCenter?.(asset, 'asset detail insert');
            library.setAssetDetail(null);
          }}
          onClose={() => library.setAssetDetail(null)}
          showToast={inputs.showToast}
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
    </>
  );
}

/** The asset library's hidden file input; the popup's and the browser's upload buttons click it. */
export function LibraryUploadInput({ host }: Pick<ChromePartProps, 'host'>) {
  const { inputRef, upload } = host.libraryUpload;
  return (
    <input
      ref={inputRef}
      type="file"
      multiple
      accept=".txt,.md,.doc,.docx,image/*,video/*,audio/*"
      className="hidden"
      data-testid="library-upload-input"
      onChange={(e) => {
        const files = Array.from(e.currentTarget.files ?? []);
        e.currentTarget.value = '';
        void upload(files);
      }}
    />
  );
}
