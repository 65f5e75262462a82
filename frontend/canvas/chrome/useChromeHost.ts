// The chrome's managers: the open states of its popups, panels and dialogs, the library
// views, the profile and the prompt presets. The workspace creates them once; the chrome
// components read what they show from them and call them.
import { useCallback, useRef, useState, type RefObject } from 'react';
import { addNodeMenuItems } from '../../core/nodeKinds';
import type { WorkspacePanelHost } from '../../core/workspaceApi';
import { fetchCurrentUser, hasAccountToken } from '../../generation/account/accountClient';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { usePromptPresets } from '../../shell/presets/promptPresets';
import { mediaImportTextKey, runGuardedAction, type RunGuarded } from '../../shell/useToast';
import { useAssetUpload } from '../../store/library/assetUpload';
import type { ImportedMedia } from '../../store/media/mediaImport';
import type { useProjectLockFlow } from '../../store/projectLocks';
import { useAppProfile, useProfileContactSync } from '../../store/profile/appProfile';
import type { SaveMode } from '../../store/storageLocation';
import { useAccountBarVariables, useRightColumnResize } from './agentColumn';
import { addNodeMenuHeight } from './interfaceSettings';
import { addNodePanelStyles, anchorOfElement, popupBottomLimit, railPopupStyles, type PopupStyles } from './popupPlacement';
import { useChromeState } from './useChromeState';
import { canvasScreenCenter, useInterfaceSettingsPanel, type InterfaceSettingsState } from './useInterfaceSettings';
import { useLibraryHost, type LibraryWorkspace } from './useLibraryHost';

interface ChromeHostInputs extends Omit<LibraryWorkspace, 'openTemplatePopup' | 'untitledText' | 'defaultNodeWidth'> {
  interfaceSettings: InterfaceSettingsState;
  canvasStageRef: RefObject<HTMLElement | null>;
  isImmersiveMode: boolean;
  isReviewStageOpen?: boolean;
  /** The add-node panel's open state when the workspace keeps it. */
  nodePanelState?: [boolean, (open: boolean) => void];
  /** The project lock flow; its dialogs block the popups' outside press. */
  lockFlow?: ReturnType<typeof useProjectLockFlow>;
  saveMode?: SaveMode;
  registerRuntimeMediaPreview?: (projectId: string, media: ImportedMedia) => void;
  runGuarded?: RunGuarded;
}

const noop = () => undefined;

export function useChromeHost(b: ChromeHostInputs) {
  const { t } = useI18n();
  const { settings, sizes } = b.interfaceSettings;
  const [isShortcutModalOpen, setIsShortcutModalOpen] = useState(false);
  const [isChangelogOpen, setIsChangelogOpen] = useState(false);
  const [runtimeLogsModal, setRuntimeLogsModal] = useState({ isOpen: false });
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
  const startRightColumnResize = useRightColumnResize(settings.right_sidebar_width, (w) => b.interfaceSettings.setSetting('right_sidebar_width', w));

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
  const popupStyles = (kind: 'library' | 'history' | 'template' | 'menu'): PopupStyles =>
    railPopupStyles(kind, anchorOfElement(chrome.buttonRefs[kind].current, chrome.anchors[kind]), settings, bottomLimit(), {
      saveStatusExpanded: chrome.isSaveStatusExpanded,
    });
  // As many rows as the menu has kinds.
  const addNodeMenu = addNodeMenuHeight(addNodeMenuItems.length, settings.add_node_panel_scale);
  const addNodeStyles = chrome.showNodePanel
    ? addNodePanelStyles(anchorOfElement(chrome.buttonRefs.addNode.current, chrome.anchors.addNode), settings, addNodeMenu, bottomLimit())
    : null;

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

  return {
    inputs: b,
    chrome,
    library,
    profile,
    presets,
    panel,
    popupStyles,
    addNodeStyles,
    toggleAgentPanel,
    dialogs: { isShortcutModalOpen, setIsShortcutModalOpen, isChangelogOpen, setIsChangelogOpen, runtimeLogsModal, setRuntimeLogsModal },
    openProductMenuForSavePath,
    libraryUpload: { inputRef: libraryUploadRef, open: () => libraryUploadRef.current?.click(), upload: uploadToAssetLibrary },
    isRightColumnOpen: chrome.isAgentPanelOpen && !b.isImmersiveMode,
    // The right column's panels (the agent column) mount through the workspace's panel
    // slots; the workspace adds its models.
    panelHost: {
      isLight: b.interfaceSettings.isLight,
      columnWidth: settings.right_sidebar_width,
      onColumnResizeStart: startRightColumnResize,
      closeColumn: () => chrome.setIsAgentPanelOpen(false),
    } satisfies Omit<WorkspacePanelHost, 'models'>,
  };
}

export type ChromeHost = ReturnType<typeof useChromeHost>;
