// Pan and zoom of the workbench view: the pan drag, wheel and pinch, and a pan written at
// most once per animation frame however many moves arrive.
import type { PointerEvent as ReactPointerEvent } from 'react';
import { wheelPixels, wheelZoomFactor, zoomAbout } from '../imageOperations';
import type { Point, WorkbenchStore } from '../store';
import type { WorkbenchInputs } from './inputs';

interface PanDrag {
  pointerId: number;
  target: Element;
  startX: number;
  startY: number;
  startPanX: number;
  startPanY: number;
}

export function createViewManager(store: Pick<WorkbenchStore, 'view'>, inputs: Pick<WorkbenchInputs, 'overlay'>) {
  const { view } = store;
  // The pan as handlers see it; the record gets it on the next frame.
  let pan: Point = view.get().pan;
  let frame: number | null = null;
  let drag: PanDrag | null = null;

  const setView = (zoom: number, next: Point) => {
    pan = next;
    view.set({ zoom, pan: next });
  };
  const reset = () => setView(1, { x: 0, y: 0 });

  const setPan = (next: Point) => {
    pan = next;
    if (frame !== null) return;
    frame = requestAnimationFrame(() => {
      frame = null;
      view.set({ pan });
    });
  };

  const centre = () => {
    const box = inputs.overlay.current?.getBoundingClientRect();
    return { x: box ? box.left + box.width / 2 : window.innerWidth / 2, y: box ? box.top + box.height / 2 : window.innerHeight / 2 };
  };

  /** Zooms to `requested` (kept in 0.2 … 5) about a screen point, which stays where it is. */
  const zoomAt = (requested: number, clientX: number, clientY: number) => {
    const c = centre();
    const next = zoomAbout(view.get().zoom, pan, requested, clientX - c.x, clientY - c.y);
    setView(next.zoom, next.pan);
  };

  const stopPan = () => {
    const d = drag;
    drag = null;
    if (!d) return;
    try {
      if (d.target.hasPointerCapture(d.pointerId)) d.target.releasePointerCapture(d.pointerId);
    } catch {
      // Released already.
    }
  };

  const startPan = (e: ReactPointerEvent) => {
    if (e.button !== 0 || !e.isPrimary) return;
    e.preventDefault();
    e.stopPropagation();
    stopPan();
    const target = e.currentTarget as Element;
    drag = { pointerId: e.pointerId, target, startX: e.clientX, startY: e.clientY, startPanX: pan.x, startPanY: pan.y };
    try {
      target.setPointerCapture(e.pointerId);
    } catch {
      drag = null;
    }
  };
  const movePan = (e: ReactPointerEvent) => {
    const d = drag;
    if (!d || d.pointerId !== e.pointerId) return;
    e.preventDefault();
    e.stopPropagation();
    setPan({ x: d.startPanX + e.clientX - d.startX, y: d.startPanY + e.clientY - d.startY });
  };
  const endPan = (e: ReactPointerEvent) => {
    if (drag?.pointerId !== e.pointerId) return;
    e.preventDefault();
    e.stopPropagation();
    stopPan();
  };
  const panHandlers = { onPointerDown: startPan, onPointerMove: movePan, onPointerUp: endPan, onPointerCancel: endPan, onLostPointerCapture: stopPan };

  const onWheel = (e: WheelEvent) => {
    if (e.ctrlKey || e.metaKey) {
      zoomAt(view.get().zoom * wheelZoomFactor(e.deltaY), e.clientX, e.clientY);
      return;
    }
    setPan({ x: pan.x - wheelPixels(e.deltaX, e.deltaMode), y: pan.y - wheelPixels(e.deltaY, e.deltaMode) });
  };

  /** While the overlay shows: the page does not scroll, the overlay takes the focus, pinches zoom the view. */
  const attachOverlay = () => {
    const previous = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    const focus = requestAnimationFrame(() => inputs.overlay.current?.focus({ preventScroll: true }));
    const el = inputs.overlay.current;
    let base = 1;
    const start = (e: Event) => {
      e.preventDefault();
      base = view.get().zoom;
    };
    const change = (e: Event) => {
      e.preventDefault();
      const g = e as Event & { scale?: number; clientX?: number; clientY?: number };
      const box = el?.getBoundingClientRect();
      const x = typeof g.clientX === 'number' ? g.clientX : box ? box.left + box.width / 2 : window.innerWidth / 2;
      const y = typeof g.clientY === 'number' ? g.clientY : box ? box.top + box.height / 2 : window.innerHeight / 2;
      zoomAt(base * Math.max(0.05, g.scale ?? 1), x, y);
    };
    el?.addEventListener('gesturestart', start, { passive: false });
    el?.addEventListener('gesturechange', change, { passive: false });
    return () => {
      cancelAnimationFrame(focus);
      document.body.style.overflow = previous;
      el?.removeEventListener('gesturestart', start);
      el?.removeEventListener('gesturechange', change);
    };
  };

  /** While mounted: the window losing focus ends a pan; unmounting ends it and drops a pending frame. */
  const attachWindow = () => {
    window.addEventListener('blur', stopPan);
    return () => {
      window.removeEventListener('blur', stopPan);
      stopPan();
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
    };
  };

  return { setView, reset, setPan, zoomAt, panHandlers, onWheel, attachOverlay, attachWindow };
}

export type ViewManager = ReturnType<typeof createViewManager>;
