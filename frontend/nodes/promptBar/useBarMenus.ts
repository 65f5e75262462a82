// The menus of one node's prompt bar: at most one open, each placed at its button when
// it opens and kept there (once per frame) while the window resizes or anything scrolls.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AudioMenuKind } from '../audio/AudioControls';
import { directionOf, placePopover, samePlacement, type MenuKey, type PopoverAlign, type PopoverDirection, type PopoverPlacement } from '../controls/placement';

export type { AudioMenuKind };

interface OpenMenus {
  model: boolean;
  size: boolean;
  preset: boolean;
  color: boolean;
  audio: AudioMenuKind | null;
}

interface MenuRequest {
  width: number;
  height: number;
  align: PopoverAlign;
}

const closed: OpenMenus = { model: false, size: false, preset: false, color: false, audio: null };
const barKeys = ['model', 'size', 'preset', 'color'] as const;

interface Anchor {
  el: HTMLElement;
  request: MenuRequest;
}

const isOpen = (open: OpenMenus, key: MenuKey) => (key === 'audio' ? open.audio !== null : open[key]);

export function useBarMenus(isSelected: boolean) {
  const [open, setOpen] = useState<OpenMenus>(closed);
  const [placements, setPlacements] = useState<Partial<Record<MenuKey, PopoverPlacement>>>({});
  const directions = useRef<Partial<Record<MenuKey, PopoverDirection>>>({});
  const anchors = useRef<Partial<Record<MenuKey, Anchor>>>({});
  const openRef = useRef(open);
  openRef.current = open;

  const setPlacement = useCallback((key: MenuKey, p: PopoverPlacement | undefined) => {
    setPlacements((prev) => {
      if (samePlacement(prev[key], p)) return prev;
      const next = { ...prev };
      if (p) next[key] = p;
      else delete next[key];
      return next;
    });
  }, []);

  const openPopoverAt = useCallback(
    (key: MenuKey, el: HTMLElement, request: MenuRequest): PopoverPlacement => {
      const p = placePopover(el.getBoundingClientRect(), request.width, request.height, request.align);
      directions.current[key] = directionOf(p);
      anchors.current[key] = { el, request };
      setPlacement(key, p);
      return p;
    },
    [setPlacement],
  );

  /** Closes every menu but `except`; closing the model menu forgets its place. */
  const closeEditorDropdowns = useCallback(
    (except?: string) => {
      setOpen((prev) => {
        const next: OpenMenus = { ...prev };
        for (const key of barKeys) if (key !== except) next[key] = false;
        if (except !== 'audio') next.audio = null;
        return barKeys.every((k) => next[k] === prev[k]) && next.audio === prev.audio ? prev : next;
      });
      if (except !== 'model') setPlacement('model', undefined);
    },
    [setPlacement],
  );

  /** A bar menu button: close the others, place this one, toggle it. */
  const toggleMenu = useCallback(
    (key: (typeof barKeys)[number], el: HTMLElement, request: MenuRequest) => {
      closeEditorDropdowns(key);
      const wasOpen = openRef.current[key];
      if (!wasOpen) openPopoverAt(key, el, request);
      setOpen((prev) => ({ ...prev, [key]: !wasOpen }));
    },
    [closeEditorDropdowns, openPopoverAt],
  );

  /** An audio menu button: close all, then open its kind unless that kind was showing. */
  const toggleAudioMenu = useCallback(
    (kind: AudioMenuKind, el: HTMLElement, request: MenuRequest) => {
      const was = openRef.current.audio;
      closeEditorDropdowns();
      if (was === kind) return;
      openPopoverAt('audio', el, request);
      setOpen((prev) => ({ ...prev, audio: kind }));
    },
    [closeEditorDropdowns, openPopoverAt],
  );

  const closeBarMenus = useCallback(() => {
    setOpen((prev) => (barKeys.some((k) => prev[k]) ? { ...prev, model: false, size: false, preset: false, color: false } : prev));
    setPlacement('model', undefined);
  }, [setPlacement]);

  const anyOpen = barKeys.some((k) => open[k]) || open.audio !== null;

  // Presses outside every menu close them, in every node.
  useEffect(() => {
    if (!anyOpen) return;
    // In the capture phase: the prompt editor and the bar's buttons stop their presses.
    const onPress = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (target?.closest?.('[data-dropdown]')) return;
      closeBarMenus();
      // A press inside a bar leaves the audio menu open (the user types beside it).
      if (target?.closest?.('[data-testid="canvas-node-prompt-bar"]')) return;
      const audioButton = anchors.current.audio?.el;
      if (!(audioButton && target && audioButton.contains(target))) setOpen((prev) => (prev.audio ? { ...prev, audio: null } : prev));
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.isComposing) return;
      closeBarMenus();
      setOpen((prev) => (prev.audio ? { ...prev, audio: null } : prev));
    };
    document.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [anyOpen, closeBarMenus]);

  // Deselection closes the audio menu.
  useEffect(() => {
    if (!isSelected) setOpen((prev) => (prev.audio ? { ...prev, audio: null } : prev));
  }, [isSelected]);

  // Re-place open menus at most once per frame on resize and on any scroll.
  const replace = useCallback(() => {
    for (const key of ['model', 'size', 'preset', 'color', 'audio'] as const) {
      const anchor = anchors.current[key];
      if (!isOpen(openRef.current, key) || !anchor || !anchor.el.isConnected) continue;
      setPlacement(key, placePopover(anchor.el.getBoundingClientRect(), anchor.request.width, anchor.request.height, anchor.request.align, directions.current[key]));
    }
  }, [setPlacement]);

  useEffect(() => {
    if (!anyOpen || !isSelected) return;
    let frame = 0;
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(() => {
        frame = 0;
        replace();
      });
    };
    schedule();
    window.addEventListener('resize', schedule);
    document.addEventListener('scroll', schedule, true);
    return () => {
      window.removeEventListener('resize', schedule);
      document.removeEventListener('scroll', schedule, true);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [anyOpen, isSelected, replace]);

  /** Updates the requested size of an open menu (its inputs changed) and places it again. */
  const resizeMenu = useCallback(
    (key: MenuKey, request: MenuRequest) => {
      const anchor = anchors.current[key];
      if (!anchor || (anchor.request.width === request.width && anchor.request.height === request.height && anchor.request.align === request.align)) return;
      anchor.request = request;
      if (isOpen(openRef.current, key)) replace();
    },
    [replace],
  );

  return { open, placements, openPopoverAt, closeEditorDropdowns, toggleMenu, toggleAudioMenu, closeBarMenus, resizeMenu };
}

export type BarMenus = ReturnType<typeof useBarMenus>;
