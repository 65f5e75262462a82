// The floating popups beside the left rail (add-node panel, asset library, templates,
// history drawer, product menu) and the preset manager close together: before any of
// them opens, and when the mouse is pressed on the bare canvas.
import { useCallback, useEffect, useRef, type RefObject } from 'react';
import type { Rect } from '../../core/geometry';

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

export interface PressSurfaces {
  hasBlockingModal: boolean;
  /** The open popups' elements; the prompt bars count among them while the preset manager has an anchor. */
  popups: readonly (Element | null | undefined)[];
  buttons: readonly (Element | null | undefined)[];
}

const elementOf = (target: EventTarget | null): Element | null => {
  if (!target || typeof (target as Node).nodeType !== 'number') return null;
  const node = target as Node;
  return node.nodeType === 1 ? (node as Element) : node.parentElement;
};

/** Whether a mouse press on `target` closes the floating popups. */
export function pressClosesFloatingPopups(target: EventTarget | null, s: PressSurfaces): boolean {
  if (s.hasBlockingModal) return false;
  const element = elementOf(target);
  if (!element) return false;
  const inside = (e: Element | null | undefined) => !!e && e.contains(element);
  // A popup's own press, or its button's (which toggles it itself).
  if (s.popups.some(inside) || s.buttons.some(inside)) return false;
  return !!element.closest('[data-canvas-stage]');
}

export const fallbackPresetAnchor: Rect = Object.freeze({ x: 96, y: 96, width: 0, height: 0 });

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
    c.setPresetManagerAnchor(anchor ?? c.presetManagerAnchor ?? c.libraryPopupAnchor ?? { ...fallbackPresetAnchor });
    c.setIsPresetManagerOpen(true);
    c.setShowNodePanel(false);
  }, []);

  // One listener for the hook's life; it reads the latest refs and flags at each press.
  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      const c = latest.current;
      // Every prompt bar on screen: the manager may have been opened from any of them.
      const promptBars = c.presetManagerAnchor ? [...document.querySelectorAll('[data-prompt-bar]')] : [];
      const closes = pressClosesFloatingPopups(event.target, {
        hasBlockingModal: c.hasBlockingModal,
        popups: [c.addNodePanelRef.current, c.libraryPopupRef.current, c.templatePopupRef.current, c.historyPopupRef.current, c.mivoMenuRef.current, ...promptBars],
        buttons: [c.addNodeButtonRef.current, c.libraryButtonRef.current, c.templateButtonRef.current, c.historyButtonRef.current, c.mivoMenuButtonRef.current],
      });
      if (closes) closeFloatingPopups();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [closeFloatingPopups]);

  return { closeFloatingPopups, openPresetManager };
}
