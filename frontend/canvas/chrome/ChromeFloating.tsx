// The chrome above everything: the avatar dialog, the preset manager, the rail's popups,
// the library drag preview, the interface settings panel and the help dialogs.
import { Suspense } from 'react';
import { LibraryDragPreview } from '../../agent/library/LibraryDragPreview';
import { panelTypography } from '../../generation/models/panelTypography';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { LazyPresetManagerModal } from '../../shell/presets/promptPresets';
import { LazyAvatarAdjustModal } from '../../store/profile/appProfile';
import { LazyChangelogModal, LazyShortcutModal } from '../help';
import { isDesktopBuild, portal, type ChromePartProps } from './chromeViews';
import { InterfaceSettingsPanel } from './InterfaceSettingsPanel';
import { RailPopups } from './RailPopups';
import { canvasScreenCenter } from './useInterfaceSettings';
import { appVersion } from './version';

export function ChromeFloating(props: ChromePartProps) {
  const { host, views } = props;
  const { chrome, profile, panel, dialogs, inputs } = host;
  const { settings, sizes, isLight, canvasTheme, setSetting } = inputs.interfaceSettings;
  return (
    <>
      {/* The avatar dialog shows in immersive mode too. */}
      {profile.pendingAvatarDataUrl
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
        : null}
      {inputs.isImmersiveMode ? null : (
        <>
          {chrome.isPresetManagerOpen ? portal(<PresetManager {...props} />) : null}
          <RailPopups {...props} />
          <LibraryDragPreview preview={views.libraryDrag?.dragPreview ?? null} isLight={isLight} />
          {panel.isInterfaceSettingsOpen
            ? portal(
                <InterfaceSettingsPanel
                  isLight={isLight}
                  position={panel.interfaceSettingsPosition ?? canvasScreenCenter(inputs.canvasStageRef.current)}
                  settings={settings}
                  setSetting={setSetting}
                  onClose={() => panel.setIsInterfaceSettingsOpen(false)}
                  onReset={inputs.interfaceSettings.resetInterfaceSettings}
                  onDragStart={panel.startInterfaceSettingsDrag}
                />,
              )
            : null}
          {dialogs.isShortcutModalOpen ? (
            <Suspense fallback={null}>
              <LazyShortcutModal
                isOpen
                onClose={() => dialogs.setIsShortcutModalOpen(false)}
                canvasTheme={canvasTheme}
                modalWidth={sizes.modalWidth}
                isDesktop={isDesktopBuild}
              />
            </Suspense>
          ) : null}
          {dialogs.isChangelogOpen ? (
            <Suspense fallback={null}>
              <LazyChangelogModal
                isOpen
                onClose={() => dialogs.setIsChangelogOpen(false)}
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
}

/** The prompt preset manager over its backdrop. */
function PresetManager({ host, views }: ChromePartProps) {
  const { t } = useI18n();
  const { chrome, presets, inputs } = host;
  const backdrop = views.presetBackdrop;
  // Nothing shows, backdrop included, while the dialog's code loads.
  return (
    <Suspense fallback={null}>
      <div
        data-testid="preset-manager-backdrop"
        className="fixed inset-0 bg-black/35"
        style={{ zIndex: 10020, backdropFilter: 'blur(1px)' }}
        onClick={(e) => {
          if (backdrop?.shouldIgnoreClick()) {
            e.preventDefault();
            e.stopPropagation();
            return;
          }
          chrome.setIsPresetManagerOpen(false);
        }}
        onDragOver={backdrop?.onDragOver}
        onDrop={backdrop?.onDrop}
      />
      <LazyPresetManagerModal
        {...presets}
        isLight={inputs.interfaceSettings.isLight}
        width={inputs.interfaceSettings.sizes.presetManagerWidth}
        headerFontSize={panelTypography.leftSidebar.headerText}
        onClose={() => chrome.setIsPresetManagerOpen(false)}
        t={t}
      />
    </Suspense>
  );
}
