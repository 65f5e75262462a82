// STAND-IN: the floating popups' closing rule of the agent/library subsystem; the
// library task replaces it with the real hook (same arguments and answers).
import { useCallback, useEffect, useRef, type RefObject } from 'react';
import type { Rect } from '../../../core/geometry';

type Setter<T> = (value: T) => void;
type ElRef = RefObject<HTMLElement | null>;

export interface CloseFloatingPopupsOptions {
  addNodePanelRef: ElRef;
  libraryPopupRef: ElRef;
  templatePopupRef: ElRef;
  historyPopupRef: ElRef;
  mivoMenuRef: ElRef;
  addNodeButtonRef: ElRef;
  libraryButtonRef: ElRef;
  templateButtonRef: ElRef;
  historyButtonRef: ElRef;
  mivoMenuButtonRef: ElRef;
  presetManagerAnchor: Rect | null;
  libraryPopupAnchor: Rect | null;
  hasBlockingModal: boolean;
  setShowNodePanel: Setter<boolean>;
  setIsLibraryPopupOpen: Setter<boolean>;
  setIsTemplatePopupOpen: Setter<boolean>;
  setIsMivoMenuOpen: Setter<boolean>;
  setIsHistoryDrawerOpen: Setter<boolean>;
  setIsPresetManagerOpen: Setter<boolean>;
  setIsSettingsOpen: Setter<boolean>;
  setPresetManagerAnchor: Setter<Rect | null>;
}

export function useCloseFloatingPopups(o: CloseFloatingPopupsOptions) {
  const latest = useRef(o);
  latest.current = o;

  const closeFloatingPopups = useCallback(() => {
    const c = latest.current;
    c.setShowNodePanel(false);
    c.setIsLibraryPopupOpen(false);
    c.setIsTemplatePopupOpen(false);
    c.setIsMivoMenuOpen(false);
    c.setIsHistoryDrawerOpen(false);
    c.setIsPresetManagerOpen(false);
  }, []);

  const openPresetManager = useCallback((anchor?: Rect | null) => {
    const c = latest.current;
    c.setIsSettingsOpen(false);
    c.setIsHistoryDrawerOpen(false);
    c.setIsLibraryPopupOpen(false);
    c.setIsTemplatePopupOpen(false);
    c.setIsMivoMenuOpen(false);
    c.setPresetManagerAnchor(anchor ?? c.presetManagerAnchor ?? c.libraryPopupAnchor ?? { x: 96, y: 96, width: 0, height: 0 });
    c.setIsPresetManagerOpen(true);
    c.setShowNodePanel(false);
  }, []);

  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      const c = latest.current;
      if (c.hasBlockingModal) return;
      const target = event.target as Element | null;
      if (!target || !target.closest?.('[data-canvas-stage]')) return;
      const inside = (ref: ElRef) => !!ref.current && ref.current.contains(target);
      const popups = [c.addNodePanelRef, c.libraryPopupRef, c.templatePopupRef, c.historyPopupRef, c.mivoMenuRef];
      const buttons = [c.addNodeButtonRef, c.libraryButtonRef, c.templateButtonRef, c.historyButtonRef, c.mivoMenuButtonRef];
      if (popups.some(inside) || buttons.some(inside)) return;
      if (c.presetManagerAnchor) {
        const bar = document.querySelector('[data-prompt-bar]');
        if (bar && bar.contains(target)) return;
      }
      closeFloatingPopups();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [closeFloatingPopups]);

  return { closeFloatingPopups, openPresetManager };
}
