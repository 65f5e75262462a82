// Open states, anchors and toggles of the chrome around the canvas: the rail popups,
// the project sidebar, the settings drawer and the agent column.
import { useCallback, useMemo, useRef, useState } from 'react';
import type { Rect } from '../../core/geometry';
import { rectOfElement } from './popupPlacement';
import { useCloseFloatingPopups } from '../../agent/library/useCloseFloatingPopups';

type RailPopup = 'addNode' | 'library' | 'template' | 'history' | 'menu';

interface ChromeStateOptions {
  hasBlockingModal: boolean;
  /** The add-node panel's open state when the workspace keeps it. */
  nodePanelState?: [boolean, (open: boolean) => void];
}

export function useChromeState(options: ChromeStateOptions) {
  const ownNodePanel = useState(false);
  const [showNodePanel, setShowNodePanel] = options.nodePanelState ?? ownNodePanel;
  const [isLibraryPopupOpen, setIsLibraryPopupOpen] = useState(false);
  const [isTemplatePopupOpen, setIsTemplatePopupOpen] = useState(false);
  const [isHistoryDrawerOpen, setIsHistoryDrawerOpen] = useState(false);
  const [isMivoMenuOpen, setIsMivoMenuOpen] = useState(false);
  const [isPresetManagerOpen, setIsPresetManagerOpen] = useState(false);
  const [isSettingsOpen, setIsSettingsOpen] = useState(false);
  const [isSaveStatusExpanded, setIsSaveStatusExpanded] = useState(false);
  const [showProjectSidebar, setShowProjectSidebar] = useState(false);
  const [isAgentPanelOpen, setIsAgentPanelOpen] = useState(false);
  const [presetManagerAnchor, setPresetManagerAnchor] = useState<Rect | null>(null);
  const [anchors, setAnchors] = useState<Record<RailPopup, Rect | null>>({
    addNode: null,
    library: null,
    template: null,
    history: null,
    menu: null,
  });

  const toolbarRailRef = useRef<HTMLDivElement | null>(null);
  const buttonRefs = {
    addNode: useRef<HTMLButtonElement | null>(null),
    library: useRef<HTMLButtonElement | null>(null),
    template: useRef<HTMLButtonElement | null>(null),
    history: useRef<HTMLButtonElement | null>(null),
    menu: useRef<HTMLButtonElement | null>(null),
  };
  const popupRefs = {
    addNode: useRef<HTMLDivElement | null>(null),
    library: useRef<HTMLDivElement | null>(null),
    template: useRef<HTMLDivElement | null>(null),
    history: useRef<HTMLDivElement | null>(null),
    menu: useRef<HTMLDivElement | null>(null),
  };

  const { closeFloatingPopups, openPresetManager } = useCloseFloatingPopups({
    addNodePanelRef: popupRefs.addNode,
    libraryPopupRef: popupRefs.library,
    templatePopupRef: popupRefs.template,
    historyPopupRef: popupRefs.history,
    mivoMenuRef: popupRefs.menu,
    addNodeButtonRef: buttonRefs.addNode,
    libraryButtonRef: buttonRefs.library,
    templateButtonRef: buttonRefs.template,
    historyButtonRef: buttonRefs.history,
    mivoMenuButtonRef: buttonRefs.menu,
    presetManagerAnchor,
    libraryPopupAnchor: anchors.library,
    hasBlockingModal: options.hasBlockingModal,
    setShowNodePanel,
    setIsLibraryPopupOpen,
    setIsTemplatePopupOpen,
    setIsMivoMenuOpen,
    setIsHistoryDrawerOpen,
    setIsPresetManagerOpen,
    setIsSettingsOpen,
    setPresetManagerAnchor,
  });

  const flags: Record<RailPopup, boolean> = {
    addNode: showNodePanel,
    library: isLibraryPopupOpen,
    template: isTemplatePopupOpen,
    history: isHistoryDrawerOpen,
    menu: isMivoMenuOpen,
  };
  const setters = useMemo<Record<RailPopup, (v: boolean) => void>>(
    () => ({
      addNode: setShowNodePanel,
      library: setIsLibraryPopupOpen,
      template: setIsTemplatePopupOpen,
      history: setIsHistoryDrawerOpen,
      menu: setIsMivoMenuOpen,
    }),
    [setShowNodePanel],
  );
  const flagsRef = useRef(flags);
  flagsRef.current = flags;

  /** Saves the button's rectangle as the popup's anchor (when mounted). */
  const saveAnchor = useCallback((kind: RailPopup) => {
    const button = buttonRefs[kind].current;
    if (button) {
      const rect = rectOfElement(button);
      setAnchors((prev) => ({ ...prev, [kind]: rect }));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the button refs never change; only their elements are read
  }, []);

  const toggleRailPopup = useCallback(
    (kind: RailPopup) => {
      const next = !flagsRef.current[kind];
      closeFloatingPopups();
      setIsSettingsOpen(false);
      setIsPresetManagerOpen(false);
      if (next) saveAnchor(kind);
      if (kind === 'history') setShowProjectSidebar(false);
      if (kind === 'menu') setIsSaveStatusExpanded(false);
      setters[kind](next);
    },
    [closeFloatingPopups, saveAnchor, setters],
  );

  /** Opens one popup anchored at its rail button (after a template save, the exit dialog). */
  const openRailPopup = useCallback(
    (kind: RailPopup) => {
      saveAnchor(kind);
      setters[kind](true);
    },
    [saveAnchor, setters],
  );

  const toggleProjects = useCallback(() => {
    setIsSettingsOpen(false);
    setIsHistoryDrawerOpen(false);
    closeFloatingPopups();
    setShowProjectSidebar((v) => !v);
  }, [closeFloatingPopups]);

  const toggleSettings = useCallback(() => {
    closeFloatingPopups();
    setShowProjectSidebar(false);
    setIsHistoryDrawerOpen(false);
    setIsSettingsOpen((v) => !v);
  }, [closeFloatingPopups]);

  return {
    showNodePanel,
    setShowNodePanel,
    isLibraryPopupOpen,
    setIsLibraryPopupOpen,
    isTemplatePopupOpen,
    setIsTemplatePopupOpen,
    isHistoryDrawerOpen,
    setIsHistoryDrawerOpen,
    isMivoMenuOpen,
    setIsMivoMenuOpen,
    isPresetManagerOpen,
    setIsPresetManagerOpen,
    isSettingsOpen,
    setIsSettingsOpen,
    isSaveStatusExpanded,
    setIsSaveStatusExpanded,
    showProjectSidebar,
    setShowProjectSidebar,
    isAgentPanelOpen,
    setIsAgentPanelOpen,
    presetManagerAnchor,
    anchors,
    toolbarRailRef,
    buttonRefs,
    popupRefs,
    closeFloatingPopups,
    openPresetManager,
    toggleRailPopup,
    openRailPopup,
    toggleProjects,
    toggleSettings,
  };
}

